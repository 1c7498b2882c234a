#include "kestrix/config.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fidonet/address.h"
#include "fidonet/queue_name.h"
#include "misc/misc.h"
#include "toolkit/files.h"
#include "toolkit/strings.h"
#include "toolkit/textfile.h"

namespace kestrix {
namespace {

struct Address {
  std::uint16_t zone = 0, net = 0, node = 0, point = 0;
};

// The line being read, for the console: every error and note names it.
struct Where {
  std::string file;
  int number = 0;
  std::string text;
  std::string Line() const { return file + " line " + std::to_string(number); }
};

// After a configuration error's own lines: where it stands, then the end.
// With -K the rest of the line is skipped and the next one read.
struct SkipLine {};

[[noreturn]] void Fail(Run& run, const Where& at, int errorlevel) {
  Show(run, at.Line() + ": " + at.text);
  if (!run.Check) Terminate(errorlevel);
  if (run.CheckErrorlevel == 0) run.CheckErrorlevel = errorlevel;
  throw SkipLine{};
}

[[noreturn]] void InvalidAddress(Run& run, const Where& at, const std::string& word) {
  Show(run, "");
  Show(run, "Error: Invalid FidoNet address " + word + " in configuration file!");
  Fail(run, at, 254);
}

// One part of an address: text that is not a number reads as 0, but a number
// outside 0 to 32767 is refused, since it would name some other node.
std::uint16_t AddressPart(Run& run, const Where& at, const std::string& word,
                          const std::string& text) {
  std::int32_t value = 0;
  if (!IsNumberForm(text, &value)) return 0;
  if (value < 0 || value > 32767) InvalidAddress(run, at, word);
  return static_cast<std::uint16_t>(value);
}

// zone:net/node or zone:net/node.point; without a point the point is 0 and
// the console says so.
Address ReadAddress(Run& run, const Where& at, const std::string& word, std::string_view note) {
  // The zone ends at the first ":" and the net at the first "/", so the
  // first "/" must come after that ":".
  std::size_t colon = word.find(':');
  std::size_t slash = word.find('/');
  if (colon == std::string::npos || slash == std::string::npos || slash < colon)
    InvalidAddress(run, at, word);
  Address a;
  a.zone = AddressPart(run, at, word, GetZone(word));
  a.net = AddressPart(run, at, word, GetNet(word));
  a.node = AddressPart(run, at, word, GetNode(word));
  if (word.find('.') != std::string::npos) {
    a.point = AddressPart(run, at, word, GetPoint(word));
  } else {
    Show(run, note);
  }
  return a;
}

bool Has(const std::string& line, std::string_view keyword) {
  return UpCaseStr(line).find(keyword) != std::string::npos;
}

std::string Value(const std::string& line) {
  return ExtractWords(2, 1, line);
}

// Every keyword, each the first word of its line.
constexpr std::string_view kKeywords[] = {
    "SYSOP",  "NODE",       "ADDRESS",  "PKTDIR",    "QUEDIR",  "LOGFILE", "NETDIR",
    "BEGIN",  "SEND_CRASH", "SEND_IMM", "END",       "FTPFEED", "FTPIN",   "FTPOUT",
    "SETTLE", "XFERLOG",    "STALE",    "MAXUPLOAD", "FTPLOGIN"};

bool IsKeyword(const std::string& word) {
  for (std::string_view k : kKeywords)
    if (word == k) return true;
  return false;
}

// The keywords a line was read as when a keyword counted wherever it stood
// in the line, in the order and with the cuts of that reading: a NODE or
// ADDRESS line went on as its address alone, a SEND_CRASH or SEND_IMM inside
// a block used its line up, an END closed the block for the rest of its line.
// The keywords that came later were the first word of their line already.
std::vector<std::string> EarlierReading(const std::string& text, bool inBlock) {
  const std::string first = UpCaseStr(ExtractWords(1, 1, text));
  for (std::string_view k : {"MAXUPLOAD", "SETTLE", "XFERLOG", "STALE", "FTPLOGIN"})
    if (first == k) return {first};
  std::string line = text;
  std::vector<std::string> read;
  auto take = [&](std::string_view keyword) {
    if (!Has(line, keyword)) return false;
    read.emplace_back(keyword);
    return true;
  };
  take("SYSOP");
  if (Has(line, "NODE") || Has(line, "ADDRESS")) {
    // One keyword with two names: the one the line starts with, if either.
    read.push_back(first == "ADDRESS" || (first != "NODE" && !Has(line, "NODE")) ? "ADDRESS"
                                                                                 : "NODE");
    line = Value(line);
  }
  take("PKTDIR");
  take("QUEDIR");
  take("LOGFILE");
  take("NETDIR");
  if (take("BEGIN")) inBlock = true;
  if (inBlock && take("SEND_CRASH")) line.clear();
  if (inBlock && take("SEND_IMM")) line.clear();
  if (take("END")) inBlock = false;
  // Went on as the feed's queue name, which holds no keyword.
  if (take("FTPFEED")) line.clear();
  take("FTPIN");
  if (inBlock) take("FTPOUT");
  return read;
}

std::string Joined(const std::vector<std::string>& words, std::string_view between) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : std::string(between)) + w;
  return out;
}

// A sysop upgrading from the reading of a keyword anywhere in a line learns
// of every line that reads otherwise now.
void NoteChangedReading(Run& run, const Where& at, const std::vector<std::string>& before,
                        const std::string& now, std::string_view ignoredAs) {
  const std::vector<std::string> after =
      now.empty() ? std::vector<std::string>{} : std::vector<std::string>{now};
  bool same = before.size() == after.size();
  for (std::size_t i = 0; same && i < before.size(); ++i) same = before[i] == after[i];
  if (same) return;
  std::vector<std::string> others;
  bool alsoNow = false;
  for (const std::string& k : before) {
    if (k == now) {
      alsoNow = true;
    } else {
      others.push_back(k);
    }
  }
  const std::string head = at.Line() + ": " + at.text;
  if (before.empty()) {
    Show(run, head + " was not read before; now it is read as " + now + ".");
  } else if (now.empty()) {
    Show(run, head + " was read as " + Joined(others, " and ") + " before; now it is ignored" +
                  std::string(ignoredAs) + ".");
  } else if (alsoNow) {
    Show(run, head + " was also read as " + Joined(others, " and ") + " before; now only as " +
                  now + ".");
  } else {
    Show(run, head + " was read as " + Joined(others, " and ") + " before; now as " + now + ".");
  }
}

// Letters to change, add, drop or swap (two side by side) to make one word
// the other.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// The keyword a first word that is none was probably meant to be, or "".
// Two letters apart only between words of five letters or more, one between
// words of four: with fewer, a slip would match half the words of a line.
std::string NearKeyword(const std::string& word) {
  std::string best;
  std::size_t bestDistance = 3;
  for (std::string_view k : kKeywords) {
    const std::size_t shorter = std::min(word.size(), k.size());
    const std::size_t limit = shorter >= 5 ? 2 : shorter == 4 ? 1 : 0;
    const std::size_t distance = EditDistance(word, k);
    if (distance <= limit && distance < bestDistance) {
      best = std::string(k);
      bestDistance = distance;
    }
  }
  return best;
}

// MAXUPLOAD's size: bytes, or KiB, MiB, GiB with K, M or G; NONE for no
// limit (0).
std::int64_t UploadLimit(Run& run, const Where& at, const std::string& value) {
  std::string digits = UpCaseStr(value);
  if (digits == "NONE") return 0;
  int shift = 0;
  if (!digits.empty() && (digits.back() == 'K' || digits.back() == 'M' || digits.back() == 'G')) {
    shift = digits.back() == 'K' ? 10 : digits.back() == 'M' ? 20 : 30;
    digits.pop_back();
  }
  // Up to a pebibyte, which no upload comes near.
  std::int64_t count = 0;
  const bool number = digits.size() <= 16 && CheckNum(digits);
  if (number) count = std::stoll(digits);
  if (!number || count < 1 || count > (std::int64_t{1} << (50 - shift))) {
    Show(run, "Error: MAXUPLOAD wants a size in bytes (or with K, M or G) or NONE, not \"" + value +
                  "\"!");
    Fail(run, at, 245);
  }
  return count << shift;
}

struct Seen {
  bool Sysop = false, Address = false, Packets = false, Queue = false, Log = false, NetMail = false,
       FTPFeed = false, FTPIn = false, FTPOut = false;
  bool All() const {
    return Sysop && Address && Packets && Queue && Log && NetMail && FTPFeed && FTPIn && FTPOut;
  }
  std::string Missing() const {
    std::vector<std::string> missing;
    const std::pair<bool, const char*> all[] = {{Sysop, "SYSOP"},
                                                {Address, "NODE (or ADDRESS)"},
                                                {Packets, "PKTDIR"},
                                                {Queue, "QUEDIR"},
                                                {Log, "LOGFILE"},
                                                {NetMail, "NETDIR"},
                                                {FTPIn, "FTPIN"},
                                                {FTPFeed, "FTPFEED (in a block)"},
                                                {FTPOut, "FTPOUT (in a block)"}};
    for (const auto& [seen, name] : all)
      if (!seen) missing.emplace_back(name);
    return Joined(missing, ", ");
  }
};

}  // namespace

void ReadConfig(Run& run) {
  const std::string path = run.DefaultPath + run.ConfigFName;
  TextReader file(run.host.fs, path);
  if (file.Open() != host::DOS_OK) {
    Show(run, "");
    Show(run, path + " file is missing!");
    Show(run, "Please consult the documentation for help on creating one.", kError);
    Terminate(255);
  }

  int slot = 1;
  run.AddressRec = {};
  bool feedBegin = false;
  Seen seen;
  Where at;
  at.file = run.ConfigFName;
  std::string line;
  while (file.ReadLine(&line)) {
    ++at.number;
    if (std::size_t semicolon = line.find(';'); semicolon != std::string::npos)
      line.erase(semicolon);
    const std::vector<std::string> before = EarlierReading(line, feedBegin);
    // A tab parts words as a blank does.
    for (char& c : line)
      if (c == '\t') c = ' ';
    at.text = Trim(line);

    try {
      // A keyword is the first word of its line, in any case; a line that
      // starts with no keyword is ignored.
      const std::string first = UpCaseStr(ExtractWords(1, 1, line));
      if (!IsKeyword(first)) {
        NoteChangedReading(run, at, before, "", ": its first word is no keyword");
        if (const std::string near = first.empty() ? "" : NearKeyword(first); !near.empty())
          Show(run, at.Line() + ": " + first + " is no keyword; did you mean " + near + "?");
        continue;
      }
      // An FTPOUT outside a block was, and is, ignored.
      NoteChangedReading(run, at, before, first == "FTPOUT" && !feedBegin ? "" : first,
                         ", as an FTPOUT outside a block is");

      // LOGFILE alone writes the log to standard output; every other keyword
      // without its value is a slip that would leave a path or name empty (the
      // numbers and the login say so in their own words below).
      bool checked = false;
      for (std::string_view k : {"BEGIN", "END", "SEND_CRASH", "SEND_IMM", "LOGFILE", "MAXUPLOAD",
                                 "SETTLE", "STALE", "FTPLOGIN"})
        checked = checked || first == k;
      if (!checked && Trim(Value(line)).empty()) {
        Show(run, "Error: " + first + " has no value!");
        Fail(run, at, 245);
      }

      // The feed's own limit overrides the run's.
      if (first == "MAXUPLOAD") {
        const std::int64_t limit = UploadLimit(run, at, Trim(Value(line)));
        (feedBegin ? run.Feed(slot).MaxUpload : run.MaxUpload) = limit;
        continue;
      }
      if (first == "SETTLE" || first == "XFERLOG" || first == "STALE") {
        if (feedBegin) {
          Show(run, "Error: " + first + " belongs outside a BEGIN/END block!");
          Fail(run, at, 245);
        }
        const std::string value = Trim(Value(line));
        if (first == "XFERLOG") {
          run.TransferLogPath = First(255, value);
          continue;
        }
        if (first == "STALE") {
          if (value.empty() || value.size() > 4 || !CheckNum(value) || std::stoi(value) > 3650) {
            Show(run, "Error: STALE wants a number of days from 0 to 3650, not \"" + value + "\"!");
            Fail(run, at, 245);
          }
          run.StaleDays = std::stoi(value);
          continue;
        }
        if (value.empty() || value.size() > 5 || !CheckNum(value) || std::stoi(value) > 86400) {
          Show(run,
               "Error: SETTLE wants a number of seconds from 0 to 86400, not \"" + value + "\"!");
          Fail(run, at, 245);
        }
        run.SettleSeconds = std::stoi(value);
        continue;
      }

      // The feed's FTP login, by which its entries in the transfer log are
      // told from another feed's.
      if (first == "FTPLOGIN") {
        const std::string value = Trim(ExtractWords(2, 255, line));
        if (!feedBegin) {
          Show(run, "Error: FTPLOGIN belongs inside a BEGIN/END block!");
          Fail(run, at, 245);
        }
        bool oneWord = !value.empty() && value.size() <= 64;
        for (char c : value) oneWord = oneWord && static_cast<unsigned char>(c) > ' ';
        if (!oneWord) {
          Show(run, "Error: FTPLOGIN wants the feed's FTP login, one word, not \"" + value + "\"!");
          Fail(run, at, 245);
        }
        run.Feed(slot).FTPLogin = value;
        continue;
      }

      if (first == "SYSOP") {
        run.SysopName = ExtractWords(2, 2, line);
        seen.Sysop = true;
      } else if (first == "NODE" || first == "ADDRESS") {
        Address a = ReadAddress(run, at, Value(line),
                                "Full 4D FidoNet Address not supplied! Assuming Point = 0.");
        run.Zone = a.zone;
        run.Net = a.net;
        run.Node = a.node;
        run.Point = a.point;
        seen.Address = true;
      } else if (first == "PKTDIR") {
        run.PacketPath = Trim(Value(line));
        seen.Packets = true;
      } else if (first == "QUEDIR") {
        run.QuePath = Trim(Value(line));
        seen.Queue = true;
      } else if (first == "LOGFILE") {
        run.LogFName = Trim(Value(line));
        seen.Log = true;
      } else if (first == "NETDIR") {
        run.NetPath = Trim(Value(line));
        seen.NetMail = true;
      } else if (first == "BEGIN") {
        if (feedBegin) {
          Show(run, "Error: BEGIN out of sequence! Nested BEGINs not allowed!!");
          Fail(run, at, 245);
        }
        if (slot > MAXFEEDS) {
          Show(run, "Error: Too many FTP feeds! At most 50 BEGIN/END blocks are allowed.");
          Fail(run, at, 245);
        }
        run.Feed(slot) = FeedRecord{};
        feedBegin = true;
      } else if (first == "SEND_CRASH" || first == "SEND_IMM") {
        if (!feedBegin) {
          Show(run, "Error: " + first + " belongs inside a BEGIN/END block!");
          Fail(run, at, 245);
        }
        (first == "SEND_CRASH" ? run.Feed(slot).Send_Crash : run.Feed(slot).Send_IMM) = true;
      } else if (first == "END") {
        if (!feedBegin) {
          Show(run, "Error: END out of sequence! Can't END before BEGIN!!");
          Fail(run, at, 245);
        }
        feedBegin = false;
        ++slot;
        if (slot <= MAXFEEDS) run.Feed(slot).Defined = false;
      } else if (first == "FTPFEED") {
        if (!feedBegin) {
          Beep(run.host.console);
          Beep(run.host.console);
          Show(run, "");
          Show(run, "FTPFeed Defined outside of a BEGIN/END Block!");
          Show(run, "Please consult the documentation or sample config file", kError);
          Show(run, "Terminating: Errorlevel = 255");
          Fail(run, at, 255);
        }
        FeedRecord& feed = run.Feed(slot);
        Address a =
            ReadAddress(run, at, Value(line),
                        "Full 4D FidoNet FTP Feed Address not supplied! Assuming Point = 0.");
        feed.FTPZone = a.zone;
        feed.FTPNet = a.net;
        feed.FTPNode = a.node;
        feed.FTPPoint = a.point;
        // The own point as read so far decides the form of the queue name.
        feed.FTPFName =
            QName('T', feed.FTPZone, feed.FTPNet, feed.FTPNode, feed.FTPPoint, run.Point).substr(2);
        feed.Defined = true;
        seen.FTPFeed = true;
      } else if (first == "FTPIN") {
        std::string value = TrimPath(Trim(Value(line)));
        if (feedBegin) {
          run.Feed(slot).FTPInPath = First(242, value);
        } else {
          run.FTPInPath = value;
        }
        seen.FTPIn = true;
      } else if (first == "FTPOUT" && feedBegin) {
        run.Feed(slot).FTPOutPath = First(242, TrimPath(Trim(Value(line))));
        run.Feed(slot).Defined = true;
        seen.FTPOut = true;
      }
    } catch (const SkipLine&) {
    }
  }
  file.Close();

  if (!seen.All()) {
    Show(run, "");
    Show(run, "Error: Configuration file missing information!");
    Show(run, " Used: " + path);
    Show(run, "       Please consult the documentation for help on making it complete.", kError);
    Show(run, " Missing: " + seen.Missing());
    if (!run.Check) Terminate(254);
    if (run.CheckErrorlevel == 0) run.CheckErrorlevel = 254;
  }
}

namespace {

std::string SizeText(std::int64_t bytes) {
  return bytes == 0 ? "no limit" : std::to_string(bytes) + " bytes";
}

void Setting(Run& run, std::string_view name, const std::string& value) {
  std::string label = "  " + std::string(name);
  label.resize(std::max<std::size_t>(label.size() + 1, 14), '.');
  Show(run, label + ": " + value);
}

// A directory a run lists and writes in: there, a directory, listable, and
// not marked read-only. Says what is wrong, or nothing.
std::string DirectoryProblem(Run& run, const std::string& dir, bool writes) {
  std::string path = dir;
  if (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  host::EntryInfo info;
  const int err = run.host.fs.Stat(path, &info);
  if (err == host::DOS_FILE_NOT_FOUND || err == host::DOS_PATH_NOT_FOUND) return "is not there";
  if (err != host::DOS_OK) return "cannot be reached (error " + std::to_string(err) + ")";
  if (!info.directory) return "is a file, not a directory";
  std::unique_ptr<host::DirSearch> entries;
  if (const int listed = run.host.fs.Survey(path, &entries); listed != host::DOS_OK)
    return "cannot be listed (error " + std::to_string(listed) + ")";
  if (writes && info.readOnly) return "is read-only";
  return "";
}

}  // namespace

void CheckConfig(Run& run) {
  int level = run.CheckErrorlevel;
  Show(run, "");
  Show(run, "Configuration " + run.DefaultPath + run.ConfigFName + " as read:");
  Setting(run, "SYSOP", run.SysopName);
  Setting(run, "NODE", AddressText(run.Zone, run.Net, run.Node, run.Point));
  Setting(run, "LOGFILE", run.LogFName.empty() ? "(standard output)" : run.LogFName);
  Setting(run, "NETDIR", run.NetPath);
  Setting(run, "PKTDIR", run.PacketPath);
  Setting(run, "QUEDIR", run.QuePath);
  Setting(run, "FTPIN", run.FTPInPath.empty() ? "(none)" : run.FTPInPath);
  Setting(run, "SETTLE", std::to_string(run.SettleSeconds) + " seconds");
  Setting(run, "XFERLOG", run.TransferLogPath.empty() ? "(none)" : run.TransferLogPath);
  Setting(run, "STALE",
          run.StaleDays < 0 ? "(no warning)" : std::to_string(run.StaleDays) + " days");
  Setting(run, "MAXUPLOAD", SizeText(run.MaxUpload));
  const int feeds = FeedCount(run);
  for (int slot = 1; slot <= feeds; ++slot) {
    const FeedRecord& f = run.Feed(slot);
    Show(run, "Feed " + std::to_string(slot) + ": " +
                  AddressText(f.FTPZone, f.FTPNet, f.FTPNode, f.FTPPoint) + ", queue " +
                  (f.FTPFName.empty() ? "(none)" : f.FTPFName));
    std::string takes = "normal mail";
    if (f.Send_Crash) takes += ", crash";
    if (f.Send_IMM) takes += ", immediate";
    Setting(run, "takes", takes);
    Setting(run, "FTPOUT", f.FTPOutPath.empty() ? "(none: nothing is exported)" : f.FTPOutPath);
    Setting(run, "FTPIN", f.FTPInPath.empty() ? "(none)" : f.FTPInPath);
    Setting(run, "FTPLOGIN", f.FTPLogin.empty() ? "(none)" : f.FTPLogin);
    Setting(run, "MAXUPLOAD", f.MaxUpload < 0 ? "(the run's)" : SizeText(f.MaxUpload));
  }
  if (feeds == 0) Show(run, "No feed.");

  // Each directory a run needs, and what it does there.
  struct Need {
    std::string name, path;
    bool writes;
  };
  std::vector<Need> needs = {{"NETDIR", run.NetPath, true},
                             {"PKTDIR", run.PacketPath, true},
                             {"QUEDIR", run.QuePath, true},
                             {"the configuration's directory", run.DefaultPath, true}};
  if (!run.LogFName.empty())
    needs.push_back({"the LOGFILE's directory", File_Directory(run.LogFName), true});
  if (!run.FTPInPath.empty()) needs.push_back({"FTPIN", run.FTPInPath, true});
  for (int slot = 1; slot <= feeds; ++slot) {
    const FeedRecord& f = run.Feed(slot);
    const std::string feed = "feed " + std::to_string(slot) + "'s ";
    if (!f.FTPOutPath.empty()) needs.push_back({feed + "FTPOUT", f.FTPOutPath, true});
    if (!f.FTPInPath.empty()) needs.push_back({feed + "FTPIN", f.FTPInPath, true});
  }
  Show(run, "");
  int problems = 0;
  for (const Need& n : needs) {
    // An empty path is the current directory.
    const std::string path = n.path.empty() ? "." : n.path;
    const std::string problem = DirectoryProblem(run, path, n.writes);
    if (problem.empty()) continue;
    ++problems;
    Show(run, "Problem: " + n.name + " " + path + " " + problem + "!");
    const int now = n.name == "NETDIR" ? 245 : 1;
    if (level == 0 || (level == 1 && now == 245)) level = now;
  }
  // An empty block ends the list of feeds: the blocks after it are read but
  // never served.
  for (int slot = feeds + 2; slot <= MAXFEEDS; ++slot) {
    if (!run.Feed(slot).Defined) continue;
    ++problems;
    Show(run, "Problem: the block of feed " + std::to_string(slot) +
                  " is ignored, as an empty block before it ends the list of feeds!");
    if (level == 0) level = 1;
  }
  if (!run.TransferLogPath.empty()) {
    host::EntryInfo info;
    if (run.host.fs.Stat(run.TransferLogPath, &info) != host::DOS_OK || info.directory) {
      ++problems;
      Show(run, "Problem: XFERLOG " + run.TransferLogPath + " is no file that can be read!");
      if (level == 0) level = 1;
    }
  }
  if (problems == 0 && level == 0) Show(run, "No problem found.");
  Show(run, "Errorlevel " + std::to_string(level) + ".");
  Terminate(level);
}

}  // namespace kestrix
