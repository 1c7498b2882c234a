// Judges what KESTRIX made of the messages dbridge_writer queued: how often
// each message's token reached its feed, what became of its stored message,
// and what is still queued.
//
//   dbridge_check --manifest FILE --netdir DIR --pktdir DIR
//                 --feed BASE [--feed BASE ...]
//                 --export N=DIR [--export N=DIR ...] [--max-doubled N]
//
// --feed names the feeds' queue base names in the manifest's order (feed 1
// first); --export names a directory that holds what feed N got (its FTP
// outbound directory, and where its fetched files were put). Every file
// there is read as a type 2 packet: a 58-byte header, packed messages
// (the word 2, six words, a 20-byte date, then to, from, subject and text,
// each ending in NUL), the word 0 at the very end. A token counts where it
// stands in a packed message's text; a file that is no whole packet is
// counted as damaged, and the tokens in it are counted all the same.
//
// Fails (exit status 1) when a message is lost (its token reached no file of
// its feed), when a message was marked sent or killed but its token is in
// none of its feed's files, when a token reached another feed, when a
// message met the wrong fate (a message that is not kill-sent deleted, a
// kill-sent one marked instead of deleted, a stored message changed beyond
// its sent bit), when a line or a packet is still queued, or when more
// messages were delivered twice than --max-doubled allows (no limit unless
// given). Exit status 2: it could not do its work.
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
#include <sstream>
#include <string>
#include <vector>

#include "tool.h"

namespace {

using dbridge::Fail;

struct Entry {
  std::string token;
  int number = 0;
  int feed = 0;  // from 1
  bool killSent = false;
  std::size_t size = 0;
  int writes = 1;           // how often the writer wrote it into its packet
  std::vector<int> copies;  // by feed, from 0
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

const char kTokenPrefix[] = "KXTOKEN-";
constexpr std::size_t kTokenLength = sizeof kTokenPrefix - 1 + 6;

// Every token in the bytes, whole: the prefix and six digits.
std::vector<std::string> TokensIn(const std::string& b) {
  std::vector<std::string> found;
  for (std::size_t at = b.find(kTokenPrefix); at != std::string::npos;
       at = b.find(kTokenPrefix, at + 1)) {
    if (at + kTokenLength > b.size()) break;
    std::string t = b.substr(at, kTokenLength);
    if (t.find_first_not_of("0123456789", sizeof kTokenPrefix - 1) == std::string::npos)
      found.push_back(t);
  }
  return found;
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

struct Figures {
  long files = 0, damaged = 0, hiddenLeft = 0, unknownTokens = 0;
  long once = 0, doubled = 0, lost = 0, markedNotOut = 0, misdelivered = 0;
  long doubledByWriter = 0;  // of the doubled: written twice into its packet by the writer
  long outUnmarked = 0, wrongFate = 0, sent = 0, killed = 0, unmarked = 0;
  long queuedLines = 0, queuedPackets = 0, queueFiles = 0;
  int mostCopies = 0;
  std::vector<std::string> problems;  // the first few, to show
};

void Note(Figures& f, const std::string& text) {
  if (f.problems.size() < 20) f.problems.push_back(text);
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

}  // namespace

int main(int argc, char** argv) {
  dbridge::toolName = "dbridge_check";
  std::string manifestPath, netdir, pktdir;
  std::vector<std::string> bases;
  std::vector<std::pair<int, std::string>> exports;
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
    } else if (a == "--feed") {
      bases.push_back(v);
    } else if (a == "--export") {
      std::size_t eq = v.find('=');
      int n = eq == std::string::npos ? 0 : std::atoi(v.substr(0, eq).c_str());
      if (n < 1) Fail("--export N=DIR, not " + v);
      exports.emplace_back(n, v.substr(eq + 1));
    } else if (a == "--max-doubled") {
      maxDoubled = std::atol(v.c_str());
    } else {
      Fail("unknown option " + a);
    }
  }
  if (manifestPath.empty() || netdir.empty() || pktdir.empty() || bases.empty())
    Fail("needs --manifest, --netdir, --pktdir and --feed");
  const int feeds = static_cast<int>(bases.size());

  // The messages.
  std::vector<Entry> entries;
  std::map<std::string, std::size_t> byToken;
  {
    std::ifstream in(manifestPath);
    if (!in) Fail("cannot read the manifest " + manifestPath);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream words(line);
      Entry e;
      int kill = 0;
      if (!(words >> e.token >> e.number >> e.feed >> kill >> e.size) || e.feed < 1 ||
          e.feed > feeds)
        Fail("a manifest line that cannot be read: " + line);
      if (!(words >> e.writes)) e.writes = 1;
      e.killSent = kill != 0;
      e.copies.assign(static_cast<std::size_t>(feeds), 0);
      if (!byToken.emplace(e.token, entries.size()).second) Fail("token twice: " + e.token);
      entries.push_back(std::move(e));
    }
  }

  Figures f;
  // What each feed got.
  for (const auto& [feed, dir] : exports) {
    if (feed > feeds)
      Fail("--export for feed " + std::to_string(feed) + " of " + std::to_string(feeds));
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) Fail("no directory " + dir);
    for (const std::string& name : DirectoryNames(dir)) {
      const std::string path = dir + "/" + name;
      if (!IsFile(path)) continue;
      if (name[0] == '.') {
        ++f.hiddenLeft;
        Note(f, "a hidden file left in " + dir + ": " + name);
        continue;
      }
      std::string bytes;
      if (!ReadFile(path, &bytes)) Fail("cannot read " + path);
      ++f.files;
      std::vector<std::string> texts;
      std::vector<std::string> tokens;
      if (PacketTexts(bytes, &texts)) {
        for (const std::string& t : texts)
          for (std::string& token : TokensIn(t)) tokens.push_back(std::move(token));
      } else {
        ++f.damaged;
        Note(f, path + ": " + std::to_string(bytes.size()) + " bytes that are no whole packet");
        tokens = TokensIn(bytes);
      }
      for (const std::string& token : tokens) {
        auto it = byToken.find(token);
        if (it == byToken.end()) {
          ++f.unknownTokens;
          continue;
        }
        ++entries[it->second].copies[static_cast<std::size_t>(feed - 1)];
      }
    }
  }

  // Each message: how often it went out, and what became of it.
  for (const Entry& e : entries) {
    const int out = e.copies[static_cast<std::size_t>(e.feed - 1)];
    int elsewhere = 0;
    for (int i = 0; i < feeds; ++i)
      if (i != e.feed - 1) elsewhere += e.copies[static_cast<std::size_t>(i)];
    f.mostCopies = std::max(f.mostCopies, out);
    const std::string label = e.token + " (" + std::to_string(e.number) + ".MSG, feed " +
                              std::to_string(e.feed) + (e.killSent ? ", kill-sent" : "") + ")";
    if (out == 1) ++f.once;
    if (out > 1) ++f.doubled;
    if (out > 1 && out <= e.writes) ++f.doubledByWriter;
    if (out == 0) {
      ++f.lost;
      Note(f, label + ": LOST, in no file of its feed");
    }
    if (elsewhere > 0) {
      ++f.misdelivered;
      Note(f, label + ": reached another feed");
    }

    std::string msg;
    const std::string path = netdir + "/" + std::to_string(e.number) + ".MSG";
    bool marked = false;
    if (!ReadFile(path, &msg)) {
      ++f.killed;
      marked = true;
      if (!e.killSent) {
        ++f.wrongFate;
        Note(f, label + ": deleted, but it is not kill-sent");
      }
    } else if (msg.size() != e.size || msg.size() < 190 ||
               msg.find(e.token, 190) == std::string::npos) {
      ++f.wrongFate;
      Note(f, label + ": the stored message is not the one written (" + std::to_string(msg.size()) +
                  " bytes)");
    } else {
      const bool sent = (Word(msg, 186) & 0x0008) != 0;
      if (sent) {
        ++f.sent;
        marked = true;
        if (e.killSent) {
          ++f.wrongFate;
          Note(f, label + ": kill-sent, but marked sent instead of deleted");
        }
      } else {
        ++f.unmarked;
        if (out > 0) ++f.outUnmarked;
      }
    }
    if (marked && out == 0) {
      ++f.markedNotOut;
      Note(f, label + ": marked sent or killed, but it never went out");
    }
  }

  // What is still queued.
  std::map<std::string, std::string> inPktdir;  // upper-cased name: real name
  for (const std::string& name : DirectoryNames(pktdir)) {
    inPktdir[Upper(name)] = name;
    if (name[0] == '.') {
      ++f.hiddenLeft;
      Note(f, "a hidden file left in " + pktdir + ": " + name);
    }
  }
  for (const std::string& base : bases) {
    auto q = inPktdir.find("Q-" + Upper(base));
    if (q != inPktdir.end()) {
      std::string bytes;
      ReadFile(pktdir + "/" + q->second, &bytes);
      ++f.queueFiles;
      std::istringstream lines(bytes);
      std::string line;
      while (std::getline(lines, line))
        if (line.find_first_not_of(" \r") != std::string::npos) {
          ++f.queuedLines;
          Note(f, "still queued in " + q->second + ": " + line.substr(0, line.find('\r')));
        }
    }
    for (char flavour : {'N', 'C', 'I', 'H'}) {
      auto p = inPktdir.find(std::string(1, flavour) + "-" + Upper(base));
      if (p != inPktdir.end()) {
        ++f.queuedPackets;
        Note(f, "a packet still queued: " + p->second);
      }
    }
  }

  const long n = static_cast<long>(entries.size());
  auto pct = [n](long x) {
    return n ? 100.0 * static_cast<double>(x) / static_cast<double>(n) : 0;
  };
  std::printf("messages                  %ld (%ld kill-sent)\n", n,
              static_cast<long>(std::count_if(entries.begin(), entries.end(),
                                              [](const Entry& e) { return e.killSent; })));
  std::printf("exported files            %ld (%ld no whole packet)\n", f.files, f.damaged);
  std::printf("delivered once            %ld\n", f.once);
  std::printf("delivered twice or more   %ld (%.1f%%; at most %d copies)\n", f.doubled,
              pct(f.doubled), f.mostCopies);
  std::printf("  of them written twice   %ld (the writer wrote them again into their packet)\n",
              f.doubledByWriter);
  std::printf("lost                      %ld (%.1f%%)\n", f.lost, pct(f.lost));
  std::printf("marked without being out  %ld\n", f.markedNotOut);
  std::printf("out, never marked         %ld\n", f.outUnmarked);
  std::printf("fates                     %ld marked sent, %ld killed, %ld as written\n", f.sent,
              f.killed, f.unmarked);
  std::printf("wrong fate                %ld\n", f.wrongFate);
  std::printf("reached another feed      %ld\n", f.misdelivered);
  std::printf("left queued               %ld lines in %ld queue files, %ld packets\n",
              f.queuedLines, f.queueFiles, f.queuedPackets);
  if (f.hiddenLeft || f.unknownTokens)
    std::printf("also                      %ld hidden files left, %ld tokens of no message\n",
                f.hiddenLeft, f.unknownTokens);
  for (const std::string& p : f.problems) std::printf("  %s\n", p.c_str());

  std::vector<std::string> failed;
  if (f.lost) failed.push_back(std::to_string(f.lost) + " lost");
  if (f.markedNotOut)
    failed.push_back(std::to_string(f.markedNotOut) + " marked without being out");
  if (f.misdelivered) failed.push_back(std::to_string(f.misdelivered) + " at another feed");
  if (f.wrongFate) failed.push_back(std::to_string(f.wrongFate) + " with the wrong fate");
  if (f.queuedLines || f.queuedPackets) failed.push_back("mail left queued");
  if (maxDoubled >= 0 && f.doubled - f.doubledByWriter > maxDoubled)
    failed.push_back(std::to_string(f.doubled) + " delivered twice, more than " +
                     std::to_string(maxDoubled));
  if (n == 0) failed.push_back("no message was written");
  if (!failed.empty()) {
    std::string text;
    for (const std::string& s : failed) text += (text.empty() ? "" : ", ") + s;
    std::printf("check FAILED: %s\n", text.c_str());
    return 1;
  }
  std::printf("check passed\n");
  return 0;
}
