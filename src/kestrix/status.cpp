/*
 * Counts what waits for each feed in the packet directory, the queue directory, its FTPOUT and its
 * FTPIN, and shows it as text or as JSON. ShowStatus has Gather fill one FeedStatus per feed, adds
 * these up into a total, and only then prints. The status is read without the run lock, so a file
 * can go between being listed and being looked at, and the counting has to bear that. WaitingIn,
 * HumanSize and HumanAge also serve the STALE warning.
 */
#include "kestrix/status.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "kestrix/feed.h"
#include "kestrix/log.h"
#include "kestrix/uploads.h"
#include "misc/misc.h"
#include "toolkit/files.h"
#include "toolkit/strings.h"
#include "toolkit/textfile.h"

namespace kestrix {

namespace {
constexpr std::int64_t kSecondNs = 1000000000;
}  // namespace

// Lists the names first and looks at each file after the search is closed. A file fetched in
// between fails its Stat and is left out of count, bytes and age alike. Names that begin with a
// dot are not counted.
Waiting WaitingIn(Run& run, const std::string& dir) {
  Waiting w;
  host::FileSystem& fs = run.host.fs;
  auto search = fs.Find(dir + "\\*.*");
  host::DirEntry e;
  std::vector<std::string> names;
  while (search->Next(&e))
    if (!e.directory && !e.name.empty() && e.name[0] != '.') names.push_back(e.name);
  search.reset();
  for (const std::string& name : names) {
    host::EntryInfo info;
    if (fs.Stat(JoinPath(dir, name), &info) != host::DOS_OK || info.directory) continue;
    ++w.files;
    w.bytes += info.size;
    // An oldestNs of 0 stands for "none yet", so the first file sets it whatever its time.
    if (w.oldestNs == 0 || info.mtimeNs < w.oldestNs) w.oldestNs = info.mtimeNs;
  }
  return w;
}

// Divides by 1024 until the value is below that or the last unit is reached: 1536 gives "1.5 KiB",
// 1023 stays "1023 B", and anything past TiB is still given in TiB.
std::string HumanSize(std::int64_t bytes) {
  if (bytes < 1024) return Int_to_Str(bytes) + " B";
  const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
  double v = static_cast<double>(bytes) / 1024;
  int u = 0;
  while (v >= 1024 && u < 3) {
    v /= 1024;
    ++u;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", v, units[u]);
  return text;
}

// Rounds down to whole units: 119 minutes read "1 hour", 47 hours "1 day", and less than a minute
// "0 minutes".
std::string HumanAge(std::int64_t ns) {
  const std::int64_t minutes = ns / (60 * kSecondNs);
  auto plural = [](std::int64_t n, const char* one) {
    return Int_to_Str(n) + " " + one + (n == 1 ? "" : "s");
  };
  if (minutes < 60) return plural(minutes, "minute");
  if (minutes < 24 * 60) return plural(minutes / 60, "hour");
  return plural(minutes / (24 * 60), "day");
}

namespace {

struct Tally {
  std::int64_t count = 0, bytes = 0;
  void Add(std::int64_t size) {
    ++count;
    bytes += size;
  }
};

// What waits for one feed.
struct FeedStatus {
  // Points into the run's feed table, so the run must outlive it; it stays null in the total over
  // all feeds.
  const FeedRecord* feed = nullptr;
  Tally packets, attaches, bundles, areafix, transfers, notTaken;
  std::int64_t messages = 0;
  Waiting out;
  bool hasIn = false;
  Tally inWhole, inNotYet;
};

// Gives -1 for a path that is missing or is a directory, which keeps it apart from an empty file's
// 0. The packet loop skips on -1; the other callers raise it to 0, so a queued item whose file is
// gone still counts as one item.
std::int64_t SizeOf(Run& run, const std::string& path) {
  host::EntryInfo info;
  return run.host.fs.Stat(path, &info) == host::DOS_OK && !info.directory ? info.size : -1;
}

// The lines of a queue file, read as the export reads them; none when it
// cannot be opened.
std::vector<std::string> LinesOf(Run& run, const std::string& path) {
  std::vector<std::string> lines;
  TextReader file(run.host.fs, path);
  if (file.Open() != host::DOS_OK) return lines;
  for (std::string line; file.ReadLine(&line);) lines.push_back(line);
  file.Close();
  return lines;
}

// The caller passes one time for all feeds, so that their uploads are judged against the same
// moment.
FeedStatus Gather(Run& run, const FeedRecord& feed, std::int64_t now) {
  FeedStatus s;
  s.feed = &feed;
  const std::string base = feed.FTPFName;
  // With the base name 00106I.005 this tries N-00106I.005, C-00106I.005 and so on; Eligible
  // decides whether the packet counts as waiting or as not taken.
  for (char flavour : {'N', 'C', 'I', 'H'}) {
    const std::int64_t size =
        SizeOf(run, JoinPath(run.PacketPath, std::string(1, flavour) + "-" + base));
    if (size < 0) continue;
    (Eligible(flavour, feed) ? s.packets : s.notTaken).Add(size);
  }
  for (const std::string& line : LinesOf(run, run.PacketPath + "\\Q-" + base)) {
    // A queue line has its flavour as first character, its type as second word and, for a file,
    // the path as third. Lines without a second word are passed over, which also keeps line[0] and
    // type[0] within bounds.
    const std::string type = WordStr(line, 2);
    if (line.empty() || type.empty()) continue;
    const bool taken = Eligible(line[0], feed);
    // A message has no size of its own here, and one of a flavour not taken is not counted at all.
    if (type[0] == 'M' && taken) ++s.messages;
    if (type[0] == 'T')
      (taken ? s.attaches : s.notTaken)
          .Add(std::max<std::int64_t>(0, SizeOf(run, WordStr(line, 3))));
  }
  auto search = run.host.fs.Find(run.QuePath + "\\?-" + base);
  host::DirEntry e;
  std::vector<std::string> entries;
  while (search->Next(&e))
    if (!e.directory) entries.push_back(e.name);
  search.reset();
  for (const std::string& name : entries) {
    // The pattern also matches the queue file Q- itself, which is no bundle; its lines are read
    // below.
    if (name[0] == 'Q') continue;
    const std::int64_t size = std::max<std::int64_t>(0, SizeOf(run, JoinPath(run.QuePath, name)));
    (Eligible(name[0], feed) ? s.bundles : s.notTaken).Add(size);
  }
  for (const std::string& line : LinesOf(run, run.QuePath + "\\Q-" + base)) {
    const std::string type = WordStr(line, 2);
    if (line.empty() || type.empty()) continue;
    const std::int64_t size = std::max<std::int64_t>(0, SizeOf(run, WordStr(line, 3)));
    // Counted whatever the flavour: unlike the transfers, these do not pass through Eligible.
    if (type[0] == 'R') s.areafix.Add(size);
    if (type[0] == 'T') (Eligible(line[0], feed) ? s.transfers : s.notTaken).Add(size);
  }
  if (HasOutbound(feed)) s.out = WaitingIn(run, feed.FTPOutPath);
  // Without an inbound of its own both upload tallies stay 0, the text leaves their rows out and
  // the JSON gives a null path.
  s.hasIn = HasOwnInbound(run, feed);
  if (s.hasIn) {
    // Read as it is looked at: nothing kept per upload. An entry its DOS
    // name does not reach exactly is never collected, so not counted; nor
    // is a name -I refuses, which is not opened here: on Windows an open
    // of "AUX.PKT" opens the serial port.
    std::unique_ptr<host::DirSearch> in;
    run.host.fs.Survey(feed.FTPInPath, &in);
    while (in->Next(&e)) {
      if (e.directory || e.reach != host::Reach::Exact || UploadTemporaryName(e.name) ||
          !DosUsableName(e.name))
        continue;
      host::Examined x;
      if (run.host.fs.Examine(JoinPath(feed.FTPInPath, e.name), &x) != host::DOS_OK || !x.regular)
        continue;
      // An upload is whole only when it has settled and nobody is writing it. With the default of
      // 120 seconds, one changed 119 seconds ago is not yet settled; one dated in the future is
      // not either.
      const bool settled =
          now - x.info.mtimeNs >= static_cast<std::int64_t>(run.SettleSeconds) * kSecondNs;
      (x.beingWritten || !settled ? s.inNotYet : s.inWhole).Add(x.info.size);
    }
  }
  return s;
}

std::string Json(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Taken as unsigned because a plain char may be negative from 0x80 up, and would then pass for
    // a control character.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", u);
      out += esc;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string JsonTally(const Tally& t) {
  return "{\"count\": " + Int_to_Str(t.count) + ", \"bytes\": " + Int_to_Str(t.bytes) + "}";
}

// One row: a label, a count and a size, aligned; 80 columns at most.
std::string Row(const std::string& label, std::int64_t count, std::int64_t bytes,
                const std::string& note = std::string()) {
  char text[160];
  // The fixed columns take 54 places, which leaves 26 for the note before the cut at 80.
  std::snprintf(text, sizeof text, "  %-30s%8lld%12s  %s", label.c_str(),
                static_cast<long long>(count), HumanSize(bytes).c_str(), note.c_str());
  std::string row = text;
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row.substr(0, 80);
}

}  // namespace

void ShowStatus(Run& run, bool json, bool runActive) {
  const std::int64_t now = run.host.clock.UnixNs();
  std::vector<FeedStatus> all;
  for (int slot = 1; slot <= FeedCount(run); ++slot)
    all.push_back(Gather(run, run.Feed(slot), now));
  FeedStatus total;
  for (const FeedStatus& s : all) {
    // A Tally added to FeedStatus must be added here too, or its total stays 0.
    for (auto [from, to] : {std::pair{&s.packets, &total.packets},
                            {&s.attaches, &total.attaches},
                            {&s.bundles, &total.bundles},
                            {&s.areafix, &total.areafix},
                            {&s.transfers, &total.transfers},
                            {&s.notTaken, &total.notTaken},
                            {&s.inWhole, &total.inWhole},
                            {&s.inNotYet, &total.inNotYet}}) {
      to->count += from->count;
      to->bytes += from->bytes;
    }
    total.messages += s.messages;
    total.out.files += s.out.files;
    total.out.bytes += s.out.bytes;
    // A feed with nothing waiting has an oldestNs of 0, which would otherwise win as the oldest of
    // all.
    if (s.out.files && (total.out.oldestNs == 0 || s.out.oldestNs < total.out.oldestNs))
      total.out.oldestNs = s.out.oldestNs;
  }
  auto age = [&](const Waiting& w) { return w.files ? (now - w.oldestNs) / kSecondNs : -1; };
  if (json) {
    // Gives the members without the braces around them, so that a feed can put its address and
    // paths in front while the totals use them alone.
    auto body = [&](const FeedStatus& s) {
      std::string j =
          "\"queue\": {\"packets\": " + JsonTally(s.packets) +
          ", \"messages\": " + Int_to_Str(s.messages) + ", \"attaches\": " + JsonTally(s.attaches) +
          ", \"bundles\": " + JsonTally(s.bundles) + ", \"areafix\": " + JsonTally(s.areafix) +
          ", \"transfers\": " + JsonTally(s.transfers) +
          ", \"not_taken\": " + JsonTally(s.notTaken) +
          "}, \"ftpout\": {\"count\": " + Int_to_Str(s.out.files) +
          ", \"bytes\": " + Int_to_Str(s.out.bytes) + ", \"oldest_age_seconds\": " +
          (s.out.files ? Int_to_Str(age(s.out)) : std::string("null")) + "}";
      j += ", \"ftpin\": {\"whole\": " + JsonTally(s.inWhole) +
           ", \"not_yet\": " + JsonTally(s.inNotYet) + "}";
      return j;
    };
    std::string out =
        "{\"run_active\": " + std::string(runActive ? "true" : "false") + ", \"feeds\": [";
    for (std::size_t i = 0; i < all.size(); ++i) {
      const FeedRecord& f = *all[i].feed;
      out += std::string(i ? ", " : "") + "{\"address\": " + Json(FeedAddress(f)) +
             ", \"takes_crash\": " + (f.Send_Crash ? "true" : "false") +
             ", \"takes_immediate\": " + (f.Send_IMM ? "true" : "false") +
             ", \"ftpout_path\": " + Json(f.FTPOutPath) +
             ", \"ftpin_path\": " + (all[i].hasIn ? Json(f.FTPInPath) : std::string("null")) +
             ", " + body(all[i]) + "}";
    }
    out += "], \"totals\": {" + body(total) + "}}";
    // Shown as one line, so that the whole output is a single JSON object; an active run is told
    // inside it, not by a sentence of its own.
    Show(run, out);
    return;
  }
  if (runActive) Show(run, "A KESTRIX run is going on now; this is what it has not done yet.");
  auto block = [&](const std::string& title, const FeedStatus& s) {
    Show(run, title);
    Show(run, Row("netmail packets", s.packets.count, s.packets.bytes,
                  Int_to_Str(s.messages) + (s.messages == 1 ? " message" : " messages")));
    Show(run, Row("file attaches", s.attaches.count, s.attaches.bytes));
    Show(run, Row("ArcMail bundles", s.bundles.count, s.bundles.bytes));
    Show(run, Row("AREAFIX requests", s.areafix.count, s.areafix.bytes));
    Show(run, Row("file transfers", s.transfers.count, s.transfers.bytes));
    Show(run, Row("queued, of flavours not taken", s.notTaken.count, s.notTaken.bytes));
    Show(run, Row("uncollected in FTPOUT", s.out.files, s.out.bytes,
                  s.out.files ? "oldest " + HumanAge(now - s.out.oldestNs) : std::string()));
    // The total is known by its address, since its hasIn is never set; block must therefore go on
    // taking its argument by reference.
    if (s.hasIn || &s == &total) {
      Show(run, Row("uploads in FTPIN, whole", s.inWhole.count, s.inWhole.bytes));
      Show(run, Row("uploads in FTPIN, not yet", s.inNotYet.count, s.inNotYet.bytes));
    }
  };
  // The headings end where the count and size columns of Row end (8 and 12 wide), so the widths
  // must change together.
  Show(run, std::string("  ") + std::string(30, ' ') + "   files        size");
  for (const FeedStatus& s : all) {
    const FeedRecord& f = *s.feed;
    std::string takes = "normal";
    if (f.Send_Crash) takes += ", crash";
    if (f.Send_IMM) takes += ", immediate";
    block("Feed " + FeedAddress(f) + " (takes " + takes + " mail)", s);
  }
  block("All feeds", total);
}

}  // namespace kestrix
