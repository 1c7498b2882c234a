// Judges what KESTRIX made of the items dbridge_writer queued: how often
// each item's token reached its feed, what became of each stored message,
// and what is still queued.
//
//   dbridge_check --manifest FILE --netdir DIR --pktdir DIR [--quedir DIR]
//                 --feed BASE[=ARCNAME] [--feed ...]
//                 --export N=DIR [--export ...] [--fetched N=DIR ...]
//                 [--fetch-log FILE ...] [--runs FILE] [--max-doubled N]
//
// --feed names the feeds' queue base names (and ArcMail base names) in the
// manifest's order (feed 1 first); --export names a directory that holds
// what feed N got under the names KESTRIX gave it (its FTP outbound
// directory), --fetched one where its fetched files were put, named
// "TAG-SEQ-NAME" by dbridge_fetcher. --fetch-log: the fetchers' logs, to
// say when a file was fetched; --runs: the run script's record of each run,
// "=== run N: errorlevel S, from T0 to T1" then its console and its log
// lines, to say which runs had to do with an item that went wrong.
//
// Every file a feed got is read. A type 2 packet (a 58-byte header, packed
// messages, the word 0 at the very end) gives the tokens in its messages'
// texts; any other file gives every token in it. A copy of an attached,
// requested or transferred file is whole when it has the size and hash the
// writer gave it, and must have the name its line gives; a piece of a
// bundle is whole when its end mark follows it, and its file must have an
// ArcMail name of its feed; a file that is no whole packet is counted as
// damaged, and the tokens in it are counted all the same.
//
// Each item is then
//
//   lost                  its token reached no file of its feed whole, and
//                         it is queued no more
//   marked without out    a message marked sent or killed whose token is in
//                         none of its feed's files
//   doubled               whole in more than one place of its feed (or twice
//                         in one packet); the writer's own when it wrote the
//                         item that often, KESTRIX's otherwise
//   at another feed       its token in a file of another feed
//   left queued           not out, still in its queue
//
// and a message met the wrong fate when one that is not kill-sent was
// deleted, a kill-sent one marked instead of deleted, or a stored message
// changed beyond its sent bit.
//
// Fails (exit status 1) on any loss, message marked without being out, item
// at another feed, wrong fate, misnamed or partial copy, line or item still
// queued, and when more items were doubled by KESTRIX than --max-doubled
// allows (no limit unless given). Exit status 2: it could not do its work.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tool.h"

namespace {

using dbridge::Fail;
using dbridge::Kind;
using dbridge::kKinds;

constexpr std::size_t kShown = 12;  // details shown of each kind of problem

struct Copy {
  int feed;          // from 1
  std::string file;  // its name where it was found
  bool whole;
  double fetched;  // when, if the fetch log says
};

struct Item {
  Kind kind = Kind::Message;
  std::string token;
  int feed = 0;    // from 1
  int writes = 1;  // how often the writer wrote it
  int gone = 0;    // 1: its packet or bundle lost its name around the write; 2: its queue file
  double at = 0;   // when the writer wrote it
  int number = 0;  // a message's NNN.MSG
  bool killSent = false;
  std::size_t size = 0;
  std::string name, dosPath, hash;  // a file's
  std::vector<Copy> copies;
  bool queued = false;
};

struct Run {
  int number = 0;
  int status = 0;
  double from = 0, to = 0;
  std::string text;
};

bool ReadFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

int Word(const std::string& b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8);
}

// The texts of a type 2 packet's messages; false when the file is no whole
// packet.
bool PacketTexts(const std::string& b, std::vector<std::string>* texts) {
  if (b.size() < 60 || Word(b, 18) != 2) return false;
  std::size_t at = 58;
  for (;;) {
    if (at + 2 > b.size()) return false;
    int kind = Word(b, at);
    if (kind == 0) return at + 2 == b.size();
    if (kind != 2) return false;
    at += 14 + 20;
    std::string text;
    for (int field = 0; field < 4; ++field) {
      if (at > b.size()) return false;
      std::size_t nul = b.find('\0', at);
      if (nul == std::string::npos) return false;
      if (field == 3) text = b.substr(at, nul - at);
      at = nul + 1;
    }
    texts->push_back(std::move(text));
  }
}

std::vector<std::string> DirectoryNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

bool IsFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The name KESTRIX gave a fetched file: what follows "TAG-SEQ-".
std::string GivenName(const std::string& fetched) {
  std::size_t a = fetched.find('-');
  std::size_t b = a == std::string::npos ? a : fetched.find('-', a + 1);
  return b == std::string::npos ? fetched : fetched.substr(b + 1);
}

// An ArcMail bundle's name for this base: BASE.DDX, DD a day's first two
// letters, X a sequence character.
bool ArcMailName(const std::string& given, const std::string& arcName) {
  const std::string g = Upper(given), base = Upper(arcName) + ".";
  if (arcName.empty()) return true;
  if (g.size() != base.size() + 3 || g.compare(0, base.size(), base) != 0) return false;
  static const char* const kDays[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
  const std::string day = g.substr(base.size(), 2);
  const char x = g.back();
  return std::any_of(std::begin(kDays), std::end(kDays), [&](const char* d) { return day == d; }) &&
         ((x >= '1' && x <= '9') || (x >= 'A' && x <= 'Z'));
}

std::string Seconds(double t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f s", t);
  return buf;
}

// What the run script wrote of each run.
std::vector<Run> ReadRuns(const std::string& path) {
  std::vector<Run> runs;
  std::string bytes;
  if (path.empty() || !ReadFile(path, &bytes)) return runs;
  std::istringstream lines(bytes);
  std::string line;
  while (std::getline(lines, line)) {
    Run r;
    if (std::sscanf(line.c_str(), "=== run %d: errorlevel %d, from %lf to %lf", &r.number,
                    &r.status, &r.from, &r.to) == 4) {
      runs.push_back(std::move(r));
      continue;
    }
    if (!runs.empty()) runs.back().text += line + "\n";
  }
  return runs;
}

class Story {
 public:
  Story(const std::vector<Run>& runs, const std::map<std::string, double>& fetchedAt, double zero)
      : runs_(runs), fetchedAt_(fetchedAt), zero_(zero) {
    // The files each run says it copied into an outbound directory.
    for (const Run& r : runs_)
      for (const char* mark : {"Outbound F_Attach: ", "Outbound file trans. :"}) {
        const std::string m = mark;
        for (std::size_t at = r.text.find(m); at != std::string::npos; at = r.text.find(m, at + 1)) {
          std::size_t from = r.text.find_first_not_of(' ', at + m.size());
          std::size_t to = r.text.find_first_of(" \r\n", from);
          if (from == std::string::npos || to == std::string::npos) continue;
          std::vector<int>& by = copiedBy_[r.text.substr(from, to - from)];
          if (by.empty() || by.back() != r.number) by.push_back(r.number);
        }
      }
  }

  // The runs that said they copied the file at this DOS path.
  const std::vector<int>& CopiedBy(const std::string& dosPath) const {
    static const std::vector<int> none;
    auto it = copiedBy_.find(dosPath);
    return it == copiedBy_.end() ? none : it->second;
  }

  // When, among the runs: "12.345 s, during run 17".
  std::string When(double t) const {
    std::string s = Seconds(t - zero_);
    if (runs_.empty()) return s;
    const Run* before = nullptr;
    for (const Run& r : runs_) {
      if (t >= r.from && t <= r.to) return s + ", during run " + std::to_string(r.number);
      if (r.to < t) before = &r;
    }
    if (!before) return s + ", before the first run";
    return s + ", after run " + std::to_string(before->number);
  }

  // The runs whose console or log has `key`, with the first such line.
  std::string Runs(const std::string& key) const {
    std::string s;
    int shown = 0, more = 0;
    for (const Run& r : runs_) {
      const std::string line = LineOf(r, key);
      if (line.empty()) continue;
      if (shown == 4) {
        ++more;
        continue;
      }
      s += (shown ? "; " : "") + std::string("run ") + std::to_string(r.number) + ": " + line;
      ++shown;
    }
    if (more) s += "; and " + std::to_string(more) + " runs more";
    return s;
  }

  // What the runs that copied a file said of its queue file (that it
  // changed while it was read, that it could not be rewritten).
  std::string QueueFileNotes(const std::string& dosPath, const std::string& queueFile) const {
    std::string s;
    for (int n : CopiedBy(dosPath)) {
      const Run* r = Find(n);
      std::string line = r ? LineOf(*r, queueFile + " changed") : "";
      if (line.empty() && r) line = LineOf(*r, "Can't rewrite Packet Queue File");
      if (line.empty() && r) line = LineOf(*r, "Can't rewrite General Queue File");
      s += (s.empty() ? "" : "; ") + std::string("run ") + std::to_string(n) + " copied it" +
           (line.empty() ? "" : ", and said: " + line);
    }
    return s;
  }

  // The first run that names `key` and ended after `t`.
  std::string FirstRunAfter(const std::string& key, double t) const {
    for (const Run& r : runs_)
      if (r.to >= t && r.text.find(key) != std::string::npos)
        return "run " + std::to_string(r.number);
    return "";
  }

  // Where a copy was found, and when it was fetched.
  std::string CopyText(const Copy& c) const {
    std::string s = c.file;
    auto it = fetchedAt_.find(c.file);
    if (it != fetchedAt_.end()) {
      s += " (fetched at " + When(it->second) + ")";
    } else if (c.file.size() > 1 && c.file[0] == 'r' && c.file.find('-') != std::string::npos) {
      s += " (fetched after run " + c.file.substr(1, c.file.find('-') - 1) + ")";
    } else if (c.file.find('-') == std::string::npos) {
      s += " (left in the outbound)";
    }
    if (!c.whole) s += ", DAMAGED";
    return s;
  }

 private:
  const std::vector<Run>& runs_;
  const Run* Find(int number) const {
    for (const Run& r : runs_)
      if (r.number == number) return &r;
    return nullptr;
  }

  // The first line of the run's console or log that has `key`, without the
  // log's date and time and without control bytes; "" when none has it.
  static std::string LineOf(const Run& r, const std::string& key) {
    const std::size_t at = r.text.find(key);
    if (at == std::string::npos) return "";
    const std::size_t nl = r.text.rfind('\n', at);
    const std::size_t start = nl == std::string::npos ? 0 : nl + 1;
    std::string line = r.text.substr(start, r.text.find('\n', at) - start);
    if (line.size() > 19 && line[2] == '/' && line[18] == ' ') line = line.substr(19);
    line.erase(std::remove_if(line.begin(), line.end(),
                              [](char c) { return static_cast<unsigned char>(c) < 32; }),
               line.end());
    return line;
  }

  const std::map<std::string, double>& fetchedAt_;
  double zero_;
  std::map<std::string, std::vector<int>> copiedBy_;
};

struct Problems {
  std::vector<std::string> shown;
  long count = 0;
  void Add(const std::string& text) {
    AddMade([&] { return text; });
  }
  // The text made only when it is shown: the story of an item is dear.
  template <class Make>
  void AddMade(Make make) {
    ++count;
    if (shown.size() < kShown) shown.push_back(make());
  }
  void Print(const char* title) const {
    if (!count) return;
    std::printf("%s: %ld\n", title, count);
    for (const std::string& s : shown) std::printf("  %s\n", s.c_str());
    if (count > static_cast<long>(shown.size()))
      std::printf("  ... and %ld more\n", count - static_cast<long>(shown.size()));
  }
};

std::string Label(const Item& e, const std::vector<std::string>& bases) {
  const std::string feed = "feed " + std::to_string(e.feed);
  switch (e.kind) {
    case Kind::Message:
      return "message " + e.token + " (" + std::to_string(e.number) + ".MSG, " + feed +
             (e.killSent ? ", kill-sent" : "") + ")";
    case Kind::Bundle:
      return "bundle piece " + e.token + " (N-" + bases[static_cast<std::size_t>(e.feed - 1)] +
             ", " + feed + ")";
    case Kind::Attach:
      return "attach " + e.token + " (" + e.name + " from " + e.dosPath + ", " + feed + ")";
    case Kind::Request:
      return "AREAFIX request " + e.token + " (" + e.name + " from " + e.dosPath + ", " + feed + ")";
    case Kind::Transfer:
      return "file transfer " + e.token + " (" + e.name + " from " + e.dosPath + ", " + feed + ")";
  }
  return e.token;
}

}  // namespace

int main(int argc, char** argv) {
  dbridge::toolName = "dbridge_check";
  std::string manifestPath, netdir, pktdir, quedir, runsPath;
  std::vector<std::string> bases, arcNames, fetchLogs;
  std::vector<std::pair<int, std::string>> exports;  // feed, directory
  std::set<std::string> fetchedDirs;
  long maxDoubled = -1;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) Fail("no value after " + a);
    std::string v = argv[++i];
    if (a == "--manifest") {
      manifestPath = v;
    } else if (a == "--netdir") {
      netdir = v;
    } else if (a == "--pktdir") {
      pktdir = v;
    } else if (a == "--quedir") {
      quedir = v;
    } else if (a == "--feed") {
      const std::size_t eq = v.find('=');
      bases.push_back(v.substr(0, eq));
      arcNames.push_back(eq == std::string::npos ? "" : v.substr(eq + 1));
    } else if (a == "--export" || a == "--fetched") {
      std::size_t eq = v.find('=');
      int n = eq == std::string::npos ? 0 : std::atoi(v.substr(0, eq).c_str());
      if (n < 1) Fail(a + " N=DIR, not " + v);
      exports.emplace_back(n, v.substr(eq + 1));
      if (a == "--fetched") fetchedDirs.insert(v.substr(eq + 1));
    } else if (a == "--fetch-log") {
      fetchLogs.push_back(v);
    } else if (a == "--runs") {
      runsPath = v;
    } else if (a == "--max-doubled") {
      maxDoubled = std::atol(v.c_str());
    } else {
      Fail("unknown option " + a);
    }
  }
  if (manifestPath.empty() || netdir.empty() || pktdir.empty() || bases.empty())
    Fail("needs --manifest, --netdir, --pktdir and --feed");
  const int feeds = static_cast<int>(bases.size());

  // The items.
  std::vector<Item> items;
  std::map<std::string, std::size_t> byToken;
  double started = 0;
  std::string mode = "careless";
  {
    std::ifstream in(manifestPath);
    if (!in) Fail("cannot read the manifest " + manifestPath);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      if (line[0] == '#') {
        char m[32] = "";
        std::sscanf(line.c_str(), "# start %lf seed %*u mode %31s", &started, m);
        if (*m) mode = m;
        continue;
      }
      std::istringstream words(line);
      Item e;
      char letter = 0;
      bool ok = static_cast<bool>(words >> letter >> e.token >> e.feed >> e.writes >> e.gone >> e.at);
      int k = 0;
      while (k < kKinds && dbridge::kKindInfo[k].letter != letter) ++k;
      e.kind = static_cast<Kind>(k);
      int kill = 0;
      if (k == kKinds) ok = false;
      else if (e.kind == Kind::Message) ok = ok && static_cast<bool>(words >> e.number >> kill >> e.size);
      else if (e.kind == Kind::Bundle) ok = ok && static_cast<bool>(words >> e.size);
      else ok = ok && static_cast<bool>(words >> e.name >> e.dosPath >> e.size >> e.hash);
      if (!ok || e.feed < 1 || e.feed > feeds) Fail("a manifest line that cannot be read: " + line);
      e.killSent = kill != 0;
      if (!byToken.emplace(e.token, items.size()).second) Fail("token twice: " + e.token);
      items.push_back(std::move(e));
    }
  }

  std::map<std::string, double> fetchedAt;
  for (const std::string& path : fetchLogs) {
    std::ifstream in(path);
    double t = 0;
    std::string name;
    while (in >> t >> name) fetchedAt[name] = t;
  }
  const std::vector<Run> runs = ReadRuns(runsPath);
  const double zero = !runs.empty() ? runs.front().from : started;
  const Story story(runs, fetchedAt, zero);

  long files = 0, damagedFiles = 0, partialCopies = 0, hiddenLeft = 0, unknownTokens = 0;
  Problems damaged, misnamed, hidden, unknown;

  // What each feed got.
  for (const auto& [feed, dir] : exports) {
    if (feed > feeds)
      Fail("--export for feed " + std::to_string(feed) + " of " + std::to_string(feeds));
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) Fail("no directory " + dir);
    const bool fetched = fetchedDirs.count(dir) > 0;
    for (const std::string& name : DirectoryNames(dir)) {
      const std::string path = dir + "/" + name;
      if (!IsFile(path)) continue;
      if (name[0] == '.') {
        ++hiddenLeft;
        hidden.Add("a hidden file left in " + dir + ": " + name);
        continue;
      }
      const std::string given = fetched ? GivenName(name) : name;
      std::string bytes;
      if (!ReadFile(path, &bytes)) Fail("cannot read " + path);
      ++files;
      std::vector<dbridge::Found> found;
      std::vector<std::string> texts;
      const bool packet = PacketTexts(bytes, &texts);
      if (packet) {
        for (const std::string& t : texts)
          for (dbridge::Found& f : dbridge::TokensIn(t)) found.push_back(std::move(f));
      } else {
        found = dbridge::TokensIn(bytes);
        const bool bundle = !found.empty() && found.front().kind == Kind::Bundle;
        const bool aFile = !found.empty() && found.front().kind != Kind::Message && !bundle;
        if (!bundle && !aFile) {
          ++damagedFiles;
          damaged.Add(std::string(fetched ? "fetched by " : "in ") + "feed " +
                      std::to_string(feed) + ": " + name + ", " + std::to_string(bytes.size()) +
                      " bytes that are no whole packet nor any item's file (" + std::to_string(found.size()) +
                      " tokens in it)");
        }
      }
      for (std::size_t n = 0; n < found.size(); ++n) {
        const dbridge::Found& f = found[n];
        auto it = byToken.find(f.token);
        if (it == byToken.end() || items[it->second].kind != f.kind) {
          ++unknownTokens;
          unknown.Add(name + ": a token of no item, " + f.token);
          continue;
        }
        Item& e = items[it->second];
        // A bundle piece's token again at its end.
        if (e.kind == Kind::Bundle && bytes.compare(f.at + f.token.size(), 2, ">>") == 0) continue;
        bool whole = true;
        switch (e.kind) {
          case Kind::Message:
            break;
          case Kind::Bundle: {
            // Its piece: "<<TOKEN ... TOKEN>>" and a line end, e.size bytes.
            const std::string end = " " + e.token + ">>\r\n";
            const std::size_t start = f.at >= 2 ? f.at - 2 : 0;
            whole = f.at >= 2 && bytes.compare(start, 2, "<<") == 0 &&
                    start + e.size <= bytes.size() &&
                    bytes.compare(start + e.size - end.size(), end.size(), end) == 0;
            if (!ArcMailName(given, arcNames[static_cast<std::size_t>(feed - 1)]))
              misnamed.Add(Label(e, bases) + ": in " + name + ", no ArcMail name of feed " +
                           std::to_string(feed));
            break;
          }
          default:
            // The file is the item, or it is not whole; the token is twice in it.
            whole = bytes.size() == e.size && dbridge::HashText(bytes) == e.hash;
            if (Upper(given) != Upper(e.name))
              misnamed.Add(Label(e, bases) + ": under the name " + given);
            n = found.size();
            break;
        }
        if (!whole) ++partialCopies;
        if (!whole)
          damaged.Add(Label(e, bases) + ": a partial copy, " + name + " (" +
                      std::to_string(bytes.size()) + " bytes)");
        auto when = fetchedAt.find(name);
        e.copies.push_back({feed, name, whole, when == fetchedAt.end() ? 0 : when->second});
      }
    }
  }

  // What is still queued.
  long queuedLines = 0, queueFiles = 0, queuedFiles = 0;
  Problems leftQueued;
  std::map<std::string, std::string> inPktdir, inQuedir;  // upper-cased name: real name
  auto list = [&](const std::string& dir, std::map<std::string, std::string>& into) {
    for (const std::string& name : DirectoryNames(dir)) {
      into[Upper(name)] = name;
      if (name[0] == '.') {
        ++hiddenLeft;
        hidden.Add("a hidden file left in " + dir + ": " + name);
      }
    }
  };
  list(pktdir, inPktdir);
  if (!quedir.empty()) list(quedir, inQuedir);
  std::set<std::string> queuedLineTexts;  // a message's "M PNNN"/"M KNNN" word, a file's path
  auto readQueueFile = [&](const std::string& path, const std::string& shown) {
    std::string bytes;
    ReadFile(path, &bytes);
    ++queueFiles;
    std::istringstream lines(bytes);
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.find_first_not_of(' ') == std::string::npos) continue;
      ++queuedLines;
      leftQueued.Add("still queued in " + shown + ": " + line);
      std::istringstream words(line);
      std::string flavour, type, third;
      words >> flavour >> type >> third;
      queuedLineTexts.insert(type == "M" ? third.substr(third.empty() ? 0 : 1) : third);
    }
  };
  auto readQueuedFile = [&](const std::string& path, const std::string& shown) {
    std::string bytes;
    ReadFile(path, &bytes);
    ++queuedFiles;
    leftQueued.Add("still queued: " + shown + " (" + std::to_string(bytes.size()) + " bytes)");
    for (const dbridge::Found& f : dbridge::TokensIn(bytes)) {
      auto it = byToken.find(f.token);
      if (it != byToken.end()) items[it->second].queued = true;
    }
  };
  for (const std::string& base : bases) {
    const std::string ub = Upper(base);
    if (auto q = inPktdir.find("Q-" + ub); q != inPktdir.end())
      readQueueFile(pktdir + "/" + q->second, q->second);
    if (auto q = inQuedir.find("Q-" + ub); q != inQuedir.end())
      readQueueFile(quedir + "/" + q->second, "QUEDIR " + q->second);
    for (char flavour : {'N', 'C', 'I', 'H'}) {
      const std::string n = std::string(1, flavour) + "-" + ub;
      if (auto p = inPktdir.find(n); p != inPktdir.end())
        readQueuedFile(pktdir + "/" + p->second, "packet " + p->second);
      if (auto p = inQuedir.find(n); p != inQuedir.end())
        readQueuedFile(quedir + "/" + p->second, "bundle " + p->second);
    }
  }
  for (Item& e : items)
    if (e.kind != Kind::Message && e.kind != Kind::Bundle && queuedLineTexts.count(e.dosPath))
      e.queued = true;

  // Each item: how often it went out, and what became of it.
  struct PerKind {
    long queued = 0, once = 0, doubled = 0, byWriter = 0, lost = 0, left = 0, elsewhere = 0;
  } per[kKinds];
  long markedNotOut = 0, outUnmarked = 0, wrongFates = 0, sent = 0, killed = 0, unmarked = 0;
  long overwritten = 0, killSent = 0, lostIntoGone = 0, lostLineGone = 0;
  int mostCopies = 0;
  Problems lost, marked, doubled, elsewhere, wrongFate;
  // The items of a file name, by feed: for a loss that a later file of its
  // name may explain.
  std::map<std::pair<int, std::string>, std::vector<const Item*>> byName;
  for (const Item& e : items)
    if (!e.name.empty()) byName[{e.feed, Upper(e.name)}].push_back(&e);

  for (const Item& e : items) {
    PerKind& p = per[static_cast<int>(e.kind)];
    ++p.queued;
    int out = 0, partial = 0, other = 0;
    for (const Copy& c : e.copies) {
      if (c.feed != e.feed) ++other;
      else if (c.whole) ++out;
      else ++partial;
    }
    mostCopies = std::max(mostCopies, out);
    const std::string label = Label(e, bases);
    // What the writer saw, and which runs had to do with it.
    auto how = [&] {
      std::string s = "queued at " + story.When(e.at);
      if (e.gone & 1)
        s += std::string("; the writer's write into its ") +
             (e.kind == Kind::Bundle ? "bundle" : "packet") + " went to a file that had lost its name";
      if (e.gone & 2) s += "; its queue line went into a queue file that had lost its name";
      std::string key;
      if (e.kind == Kind::Message) key = "Message #" + std::to_string(e.number) + " ";
      if (!e.dosPath.empty()) key = e.dosPath;
      if (e.kind == Kind::Attach || e.kind == Kind::Transfer) {
        const std::string r = story.QueueFileNotes(
            e.dosPath, "Q-" + bases[static_cast<std::size_t>(e.feed - 1)]);
        s += r.empty() ? "; no run copied it" : "; " + r;
      } else if (!key.empty()) {
        const std::string r = story.Runs(key);
        s += r.empty() ? "; no run named it" : "; " + r;
      }
      if (e.kind == Kind::Bundle) {
        const std::string r = story.FirstRunAfter(
            "Moved N-" + bases[static_cast<std::size_t>(e.feed - 1)], e.at);
        s += r.empty() ? "; no run moved its bundle after that" : "; its bundle moved by " + r;
      }
      return s;
    };
    auto copiesText = [&] {
      std::string s;
      std::vector<Copy> copies = e.copies;
      std::stable_sort(copies.begin(), copies.end(),
                       [](const Copy& a, const Copy& b) { return a.fetched < b.fetched; });
      for (const Copy& c : copies)
        s += (s.empty() ? "" : ", ") + std::string(c.feed == e.feed ? "" : "AT FEED ") +
             (c.feed == e.feed ? "" : std::to_string(c.feed) + ": ") + story.CopyText(c);
      return s;
    };

    if (out == 1) ++p.once;
    if (out > 1) {
      ++p.doubled;
      if (out <= e.writes) {
        ++p.byWriter;
      } else {
        doubled.AddMade([&] {
          return label + ": out " + std::to_string(out) + " times, written " +
                 std::to_string(e.writes) + "; " + copiesText() + "; " + how();
        });
      }
    }
    if (out == 0 && e.queued) ++p.left;
    if (out == 0 && !e.queued) {
      ++p.lost;
      std::string cause;
      if (partial) cause = ", only partial copies of it";
      // A file copied under a name that an earlier one of its feed still
      // had in the outbound replaces it there.
      const std::vector<int>& copied = story.CopiedBy(e.dosPath);
      if (!copied.empty()) {
        cause += ", copied by run " + std::to_string(copied.front()) + " but never fetched";
        for (const Item* o : byName[{e.feed, Upper(e.name)}]) {
          if (o == &e) continue;
          const std::vector<int>& alsoBy = story.CopiedBy(o->dosPath);
          auto same = std::find_first_of(copied.begin(), copied.end(), alsoBy.begin(), alsoBy.end());
          if (same == copied.end()) continue;
          cause += ": overwritten in the outbound by " + o->token + " of the same name, which run " +
                   std::to_string(*same) + " copied too";
          ++overwritten;
          break;
        }
      }
      if (e.gone & 1) ++lostIntoGone;
      if (e.gone & 2) ++lostLineGone;
      lost.AddMade([&] {
        return label + ": LOST" + cause + "; " + how() +
               (e.copies.empty() ? "" : "; copies: " + copiesText());
      });
    }
    if (other > 0) {
      ++p.elsewhere;
      elsewhere.Add(label + ": reached another feed; " + copiesText());
    }
    if (e.kind != Kind::Message) continue;

    if (e.killSent) ++killSent;
    std::string msg;
    const std::string path = netdir + "/" + std::to_string(e.number) + ".MSG";
    bool isMarked = false;
    if (!ReadFile(path, &msg)) {
      ++killed;
      isMarked = true;
      if (!e.killSent) {
        ++wrongFates;
        wrongFate.Add(label + ": deleted, but it is not kill-sent");
      }
    } else if (msg.size() != e.size || msg.size() < 190 ||
               msg.find(e.token, 190) == std::string::npos) {
      ++wrongFates;
      wrongFate.Add(label + ": the stored message is not the one written (" +
                    std::to_string(msg.size()) + " bytes)");
    } else if ((Word(msg, 186) & 0x0008) != 0) {
      ++sent;
      isMarked = true;
      if (e.killSent) {
        ++wrongFates;
        wrongFate.Add(label + ": kill-sent, but marked sent instead of deleted");
      }
    } else {
      ++unmarked;
      if (out > 0) ++outUnmarked;
    }
    if (isMarked && out == 0) {
      ++markedNotOut;
      marked.AddMade([&] {
        return label + ": " + (msg.empty() ? "killed" : "marked sent") +
               ", but it never went out; " + how();
      });
    }
  }

  std::printf("mode of the writer        %s\n", mode.c_str());
  std::printf("%-10s %8s %8s %8s %8s %8s %8s %8s %8s\n", "", "queued", "once", "doubled",
              "writer's", "KESTRIX's", "lost", "left", "elsewhere");
  long totalLost = 0, kestrixDoubled = 0, totalLeft = 0, totalElsewhere = 0, total = 0;
  for (int k = 0; k < kKinds; ++k) {
    const PerKind& p = per[k];
    std::printf("%-10s %8ld %8ld %8ld %8ld %8ld %8ld %8ld %8ld\n", dbridge::kKindInfo[k].name,
                p.queued, p.once, p.doubled, p.byWriter, p.doubled - p.byWriter, p.lost, p.left,
                p.elsewhere);
    totalLost += p.lost;
    kestrixDoubled += p.doubled - p.byWriter;
    totalLeft += p.left;
    totalElsewhere += p.elsewhere;
    total += p.queued;
  }
  std::printf("at most %d copies of one item; %ld files the feeds got, %ld of them damaged\n",
              mostCopies, files, damagedFiles);
  std::printf("messages: %ld kill-sent; %ld marked sent, %ld killed, %ld as written (%ld of them "
              "out, never marked); %ld marked without being out; %ld with the wrong fate\n",
              killSent, sent, killed, unmarked, outUnmarked, markedNotOut, wrongFates);
  std::printf("left queued: %ld lines in %ld queue files, %ld packets or bundles\n", queuedLines,
              queueFiles, queuedFiles);
  if (hiddenLeft || unknownTokens)
    std::printf("also: %ld hidden files left, %ld tokens of no item\n", hiddenLeft, unknownTokens);
  lost.Print("LOST");
  marked.Print("MARKED SENT OR KILLED WITHOUT BEING OUT");
  doubled.Print("DOUBLED BY KESTRIX (more copies than the writer wrote)");
  elsewhere.Print("AT ANOTHER FEED");
  wrongFate.Print("WRONG FATE");
  damaged.Print("DAMAGED");
  misnamed.Print("MISNAMED");
  leftQueued.Print("LEFT QUEUED");
  hidden.Print("HIDDEN FILES LEFT");
  unknown.Print("TOKENS OF NO ITEM");

  std::vector<std::string> failed;
  if (totalLost) {
    std::string byKind;
    for (int k = 0; k < kKinds; ++k)
      if (per[k].lost)
        byKind += (byKind.empty() ? "" : ", ") + std::to_string(per[k].lost) + " " +
                  dbridge::kKindInfo[k].name;
    std::string why;
    if (lostIntoGone)
      why += "; " + std::to_string(lostIntoGone) +
             " written by the writer into a packet or bundle that had lost its name";
    if (lostLineGone)
      why += "; " + std::to_string(lostLineGone) +
             " with their queue line written into a queue file that had lost its name";
    if (overwritten)
      why += "; " + std::to_string(overwritten) + " overwritten in the outbound by a file of their name";
    failed.push_back(std::to_string(totalLost) + " lost (" + byKind + why + ")");
  }
  if (markedNotOut) failed.push_back(std::to_string(markedNotOut) + " marked without being out");
  if (totalElsewhere) failed.push_back(std::to_string(totalElsewhere) + " at another feed");
  if (wrongFates) failed.push_back(std::to_string(wrongFates) + " with the wrong fate");
  if (partialCopies) failed.push_back(std::to_string(partialCopies) + " partial copies");
  if (misnamed.count) failed.push_back(std::to_string(misnamed.count) + " misnamed copies");
  if (queuedLines || queuedFiles || totalLeft) failed.push_back("mail left queued");
  if (maxDoubled >= 0 && kestrixDoubled > maxDoubled)
    failed.push_back(std::to_string(kestrixDoubled) + " doubled by KESTRIX, more than " +
                     std::to_string(maxDoubled));
  if (total == 0) failed.push_back("nothing was queued");
  if (!failed.empty()) {
    std::string text;
    for (const std::string& s : failed) text += (text.empty() ? "" : ", ") + s;
    std::printf("check FAILED: %s\n", text.c_str());
    return 1;
  }
  std::printf("check passed\n");
  return 0;
}
