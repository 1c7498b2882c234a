#include "kestrix/collect.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <tuple>
#include <vector>

#include "host/dos_text.h"
#include "host/io_error.h"
#include "kestrix/batch.h"
#include "kestrix/feed.h"
#include "kestrix/inbounds.h"
#include "kestrix/log.h"
#include "kestrix/own_files.h"
#include "kestrix/transfer_log.h"
#include "kestrix/uploads.h"
#include "misc/misc.h"
#include "toolkit/files.h"
#include "toolkit/strings.h"

namespace kestrix {
namespace {

constexpr std::int64_t kSecond = 1000000000;
constexpr std::int64_t kDay = 86400 * kSecond;
// A commit costs a few syncs (four syncfs) whatever it holds; this many
// uploads keep what a run holds of a batch (its steps, its journal, the
// lines held back) to a megabyte or two, and a run of a few hundred uploads
// at one commit.
constexpr std::size_t kUploadsPerCommit = 500;

// ---------------------------------------------------------------- uploads over MAXUPLOAD

// When each upload over its limit was last warned of, so that it is warned
// of once a day, however often the runs come: kept in KESTRIX.CAP by the
// file's identity and version ("U device inode size mtime warned"), so that
// a new file, or the file changed, is another. An upload no longer there
// (or no longer over) is forgotten. A file that cannot be read is as none:
// a warning comes again, none is lost.
struct OverLimit {
  using Key = std::tuple<std::uint64_t, std::uint64_t, std::int64_t, std::int64_t>;
  std::map<Key, std::int64_t> kept, seen;

  static Key Of(const host::EntryInfo& info) {
    return {info.device, info.inode, info.size, info.mtimeNs};
  }
  void Load(Run& run) {
    std::string text;
    if (ReadWholeFile(run.host.fs, OwnFilePath(run, OwnFile::UploadsOverLimit), &text)) return;
    std::istringstream file(text);
    std::string line;
    while (std::getline(file, line)) {
      std::istringstream in(line);
      std::string tag;
      Key k;
      std::int64_t warned = 0;
      if (in >> tag >> std::get<0>(k) >> std::get<1>(k) >> std::get<2>(k) >> std::get<3>(k) >>
              warned &&
          tag == "U")
        kept[k] = warned;
    }
  }
  void Save(Run& run) {
    if (seen == kept || run.TestMode) return;
    const std::string path = OwnFilePath(run, OwnFile::UploadsOverLimit);
    if (seen.empty()) {
      run.host.fs.Delete(path);  // gone already, or tried again next time
      return;
    }
    std::string text = "KESTRIX uploads over MAXUPLOAD\n";
    for (const auto& [k, warned] : seen)
      text += "U " + std::to_string(std::get<0>(k)) + " " + std::to_string(std::get<1>(k)) + " " +
              std::to_string(std::get<2>(k)) + " " + std::to_string(std::get<3>(k)) + " " +
              std::to_string(warned) + "\n";
    if (ReplaceFile(run.host.fs, path, text) != COPY_OK)
      Detail(run, "Can't keep the uploads over MAXUPLOAD in " + path + ".");
  }
};

// ---------------------------------------------------------------- one feed's uploads

struct Collection {
  Run& run;
  TransferLog* log;  // null without XFERLOG
  std::int64_t now;
  std::uint32_t seed;
  std::set<const FeedRecord*> lost;  // whose FTPIN is no longer the one held
  OverLimit overLimit;
  std::size_t taken = 0;  // uploads looked at, over all feeds: a commit every kUploadsPerCommit
};

// Whether the feed's FTPIN is still the directory it was when the run
// began; once it is not, nothing more of it is looked at.
bool StillHeld(Collection& c, const FeedRecord& feed) {
  if (c.lost.count(&feed)) return false;
  if (InboundStillHeld(c.run, feed)) return true;
  c.lost.insert(&feed);
  return false;
}

void Refuse(Run& run, const FeedRecord& feed, const std::string& path, const std::string& why) {
  Report(run, "Warning: Upload " + Printable(path) + " from " + FeedAddress(feed) +
                  " refused: " + why + "; it is left where it is.");
  run.Warnings = true;
}

// The name the upload gets in the inbound: its own, or a new one when its
// own is taken there. Empty when none is free.
std::string FreeName(Collection& c, const std::string& name) {
  Batch& batch = *c.run.batch;
  if (!batch.ExistsAfterCommit(JoinPath(c.run.FTPInPath, name))) return name;
  for (int tried = 0; tried < 4096; ++tried) {
    std::string other = NewUploadName(name, &c.seed);
    if (!batch.ExistsAfterCommit(JoinPath(c.run.FTPInPath, other))) return other;
  }
  return std::string();
}

// Whether two looks saw one file, as it was.
bool SameFile(const host::EntryInfo& a, const host::EntryInfo& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size && a.mtimeNs == b.mtimeNs;
}

// What the format of the upload says of its end; Unknown without reading
// for a file of no format that shows one. *other: what the name opened is
// not the file examined (the feed swapped it, or a link, in meanwhile), and
// its end tells nothing of that one.
Wholeness Whole(Run& run, const std::string& path, const std::string& name,
                const host::EntryInfo& examined, int* err, bool* other) {
  *err = host::DOS_OK;
  *other = false;
  const std::int64_t size = examined.size;
  const std::string upper = Upper(name);
  const bool packet = upper.size() > 4 && upper.compare(upper.size() - 4, 4, ".PKT") == 0;
  if (!packet && !BundleName(name)) return Wholeness::Unknown;
  host::FileSystem& fs = run.host.fs;
  host::ScopedFile f(fs);
  if ((*err = fs.Open(path, host::OpenMode::Read, &f.handle))) return Wholeness::Unknown;
  host::EntryInfo opened;
  if ((*err = fs.Info(f.handle, &opened))) return Wholeness::Unknown;
  if (!SameFile(opened, examined)) {
    *other = true;
    return Wholeness::Unknown;
  }
  std::string head, tail;
  const std::int64_t from = std::max<std::int64_t>(0, size - kUploadTailBytes);
  if ((*err = ReadAt(fs, f.handle, 0, 4, &head)) ||
      (*err = ReadAt(fs, f.handle, from, static_cast<std::size_t>(size - from), &tail)))
    return Wholeness::Unknown;
  *err = f.Close();
  return UploadWholeness(name, size, head, tail);
}

void CollectOne(Collection& c, const FeedRecord& feed, const std::string& name) {
  Run& run = c.run;
  host::FileSystem& fs = run.host.fs;
  Batch& batch = *run.batch;
  const std::string path = JoinPath(feed.FTPInPath, name);
  // The name is the feed's: shown escaped, never as it is.
  const std::string from = "Upload " + Printable(path) + " from " + FeedAddress(feed);
  if (UploadTemporaryName(name)) {
    Detail(run, from + ": a temporary name, passed over");
    return;
  }
  // Judged before anything opens it: on Windows an open of "AUX.PKT" opens
  // the serial port.
  switch (JudgeDosName(name)) {
    case DosName::Usable:
      break;
    case DosName::Device:
      return Refuse(run, feed, path, "a DOS device name, which DOS opens as the device");
    case DosName::Deleted:
      return Refuse(run, feed, path, "a name starting with byte E5, FAT's mark of a deleted entry");
    case DosName::Unusable:
      return Refuse(run, feed, path, "not a name a DOS mailer can use");
  }
  if (!StillHeld(c, feed)) return;
  host::Examined e;
  if (int err = fs.Examine(path, &e)) {
    if (err == host::DOS_FILE_NOT_FOUND || err == host::DOS_PATH_NOT_FOUND) return;
    Report(run, "Warning: Can't look at " + from + " (error " + Int_to_Str(err) +
                    "); it stays for the next run.");
    run.Warnings = true;
    return;
  }
  if (e.link) return Refuse(run, feed, path, "a symbolic link");
  if (!e.regular) return Refuse(run, feed, path, "not a plain file");
  if (e.names > 1)
    return Refuse(
        run, feed, path,
        "a file with " + Int_to_Str(static_cast<std::int64_t>(e.names)) + " names (hard links)");
  if (e.beingWritten) {
    Detail(run, from + ": still being written");
    return;
  }
  const std::int64_t age = c.now - e.info.mtimeNs;
  if (age < static_cast<std::int64_t>(run.SettleSeconds) * kSecond) {
    Detail(run, from + ": changed less than " + Int_to_Str(run.SettleSeconds) + " seconds ago");
    return;
  }
  const std::int64_t limit = feed.MaxUpload >= 0 ? feed.MaxUpload : run.MaxUpload;
  if (limit > 0 && e.info.size > limit) {
    const OverLimit::Key key = OverLimit::Of(e.info);
    auto kept = c.overLimit.kept.find(key);
    std::int64_t warned = kept == c.overLimit.kept.end() ? 0 : kept->second;
    if (kept == c.overLimit.kept.end() || c.now - warned >= kDay) {
      Report(run, "Warning: " + from + " is " + Int_to_Str(e.info.size) +
                      "b, more than MAXUPLOAD " + Int_to_Str(limit) + "b; it stays.");
      run.Warnings = true;
      warned = c.now;
    } else {
      Detail(run, from + ": more than MAXUPLOAD " + Int_to_Str(limit) + "b, warned of today");
    }
    c.overLimit.seen[key] = warned;
    return;
  }
  if (c.log && c.log->Incomplete(feed.FTPInPath, name, feed.FTPLogin)) {
    // Its sender (or another feed sending that name) may still finish it;
    // after a day it is said aloud.
    if (age >= kDay) {
      Report(run,
             "Warning: " + from + " has been logged incomplete for more than a day; it stays.");
      run.Warnings = true;
    } else {
      Detail(run, from + ": the FTP server logged it incomplete");
    }
    return;
  }
  int err = host::DOS_OK;
  bool other = false;
  const Wholeness whole = Whole(run, path, name, e.info, &err, &other);
  if (other) {
    Detail(run, from + ": changed while it was looked at");
    return;
  }
  if (err) {
    Report(run, "Warning: Can't read " + from + " (error " + Int_to_Str(err) +
                    "); it stays for the next run.");
    run.Warnings = true;
    return;
  }
  if (whole == Wholeness::Cut) {
    if (age >= kDay) {
      Report(run, "Warning: " + from + " has been cut off for more than a day; it stays.");
      run.Warnings = true;
    } else {
      Detail(run, from + ": cut off before its end");
    }
    return;
  }
  const std::string target = FreeName(c, name);
  if (target.empty()) {
    Report(run, "Warning: No free name left in " + run.FTPInPath + " for " + from + "!");
    run.Warnings = true;
    return;
  }
  const std::string renamed =
      target == name ? std::string() : std::string(ARROW) + Printable(target);
  const std::string done = "Inbound from " + FeedAddress(feed) + " : ";
  if (run.TestMode) {
    Report(run, done + "Would collect " + Printable(name) + renamed + ", " +
                    Int_to_Str(e.info.size) + "b (Test Mode Active!)");
    return;
  }
  std::int64_t size = 0;
  StepId step = 0;
  if (batch.StageCopy(path, JoinPath(run.FTPInPath, target), &size, &step) != COPY_OK) {
    Report(run,
           "Warning: Can't copy " + from + " to " + run.FTPInPath + "; it stays for the next run.");
    run.Warnings = true;
    return;
  }
  // The copy must be of the file that was judged whole: another in its
  // place, or one written since, waits for the next run.
  const host::EntryInfo& copied = batch.CopiedFrom(step);
  if (!SameFile(copied, e.info)) {
    batch.Withdraw(step);
    Detail(run, from + ": changed while it was looked at");
    return;
  }
  // Read through a directory swapped meanwhile, it was another's file.
  if (!StillHeld(c, feed)) {
    batch.Withdraw(step);
    return;
  }
  const std::vector<std::string> failed = {"WARNING: Can't delete " + from,
                                           "Duplicate mail will result."};
  if (!batch.RemoveSource(step, failed)) {
    batch.Withdraw(step);
    Report(run, "WARNING: Can't delete " + from, "It stays, and nothing of it is collected.");
    run.Warnings = true;
    return;
  }
  Batch::About about(batch, step);
  Report(run, done + "Collected " + Printable(name) + renamed + ", " + Int_to_Str(size) + "b");
  run.DidSomething = true;
}

void CollectFeed(Collection& c, const FeedRecord& feed) {
  Run& run = c.run;
  if (!StillHeld(c, feed)) return;
  // The directory is worked through as it is read, each entry judged under
  // its own host name, and the batch committed every so many uploads: what
  // a run holds does not grow with what a stranger leaves there.
  std::unique_ptr<host::DirSearch> search;
  if (int err = run.host.fs.Survey(feed.FTPInPath, &search)) {
    Report(run, "Warning: Can't list the FTPIN " + feed.FTPInPath + " of " + FeedAddress(feed) +
                    " (error " + Int_to_Str(err) + "); its uploads stay for the next run.");
    run.Warnings = true;
    return;
  }
  host::DirEntry entry;
  while (search->Next(&entry)) {
    if (entry.reach == host::Reach::None) {
      Refuse(run, feed, JoinPath(feed.FTPInPath, entry.stored), "no DOS path names it");
      continue;
    }
    if (entry.reach == host::Reach::Shared) {
      Refuse(run, feed, JoinPath(feed.FTPInPath, entry.stored),
             "its DOS name " + Printable(entry.name) + " is also " + Printable(entry.alike) + "'s");
      continue;
    }
    CollectOne(c, feed, entry.name);
    if (++c.taken % kUploadsPerCommit == 0) run.batch->Commit();
    run.batch->Checkpoint();
  }
}

char Hex(std::uint32_t v) {
  return "0123456789ABCDEF"[v & 15];
}

}  // namespace

std::string NewUploadName(std::string_view name, std::uint32_t* seed) {
  std::string base(8, '0');
  const std::uint32_t v = (*seed)++;
  for (int i = 0; i < 8; ++i) base[static_cast<std::size_t>(7 - i)] = Hex(v >> (4 * i));
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? base : base + Upper(name.substr(dot));
}

void CollectUploads(Run& run) {
  std::vector<const FeedRecord*> feeds;
  for (int slot = 1; slot <= FeedCount(run); ++slot)
    if (HasOwnInbound(run, run.Feed(slot))) feeds.push_back(&run.Feed(slot));
  if (feeds.empty()) {
    Report(run, "No feed has an FTPIN of its own; no upload to collect.");
    return;
  }
  host::EntryInfo dir;
  if (run.host.fs.Stat(run.FTPInPath, &dir) != host::DOS_OK || !dir.directory) {
    Report(run, "Warning: The FTPIN " + run.FTPInPath + " is not there; no upload is collected.");
    run.Warnings = true;
    return;
  }
  BatchScope batch(run);
  std::optional<TransferLog> log;
  if (!run.TransferLogPath.empty()) {
    log.emplace(run);
    log->Update();
  }
  const std::int64_t now = run.host.clock.UnixNs();
  Collection c{run, log ? &*log : nullptr, now, static_cast<std::uint32_t>(now / kSecond), {}, {}};
  const bool limited = run.MaxUpload > 0 || std::any_of(feeds.begin(), feeds.end(),
                                                        [](auto* f) { return f->MaxUpload > 0; });
  if (limited) c.overLimit.Load(run);
  for (const FeedRecord* feed : feeds) CollectFeed(c, *feed);
  batch.Done();
  if (log) log->Save();
  if (limited) c.overLimit.Save(run);
}

}  // namespace kestrix
