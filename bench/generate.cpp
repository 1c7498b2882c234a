// Builds a scratch D'Bridge system of a chosen size for the benchmarks: a
// configuration, a netmail directory, packet queue files and their packets,
// ArcMail bundles, general queue files and the files they name, and empty
// FTP outbound directories; with --uploads, also what the feeds uploaded
// into FTP inbound directories of their own. Beside it goes plan.txt, the
// same work written as plain steps (copy, delete, mark, kill) with host
// paths, from which the benchmark makes the shell script it races against;
// with --uploads it is the work of a run with -I.
//
//   kestrix_generate DIR [--feeds=N] [--messages=N] [--kill=PERCENT]
//                        [--text=BYTES] [--attaches=N] [--attach-size=BYTES]
//                        [--bundles=0..3] [--bundle-size=BYTES]
//                        [--requests=N] [--transfers=N] [--item-size=BYTES]
//                        [--big=N] [--big-size=BYTES]
//                        [--uploads=N] [--upload-bundles=N] [--lower]
//
// DIR is drive C: of the system (KESTRIX_DRIVE_C). It must be missing, empty
// or an earlier system of this tool, which is removed first.
// Counts are totals, dealt out to the feeds in turn. --lower stores every
// directory and file name in small letters, as a DOS emulator does.
//
// --uploads=N gives every feed an FTPIN of its own (C:\FTP\Fk\IN) holding
// its share of N finished uploads, --upload-bundles of them ZIP bundles
// (ArcMail, 8 KiB to 256 KiB, one to three packets stored in each) and the
// rest type-2 packets of echomail (300 bytes to 64 KiB, most of them a few
// KiB), every name unique over all feeds; SETTLE 0, so that all are taken
// at once.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Options {
  fs::path dir;
  int feeds = 2;
  int messages = 10;
  int killPercent = 50;
  std::uint64_t text = 400;
  int attaches = 0;
  std::uint64_t attachSize = 20000;
  int bundles = 1;  // per feed: N, then C, then I
  std::uint64_t bundleSize = 60000;
  int requests = 0;
  int transfers = 0;
  std::uint64_t itemSize = 4000;
  int big = 0;
  std::uint64_t bigSize = 256ull << 20;
  int uploads = 0;
  int uploadBundles = 0;
  bool lower = false;
};

[[noreturn]] void Fail(const std::string& what) {
  std::cerr << "kestrix_generate: " << what << "\n";
  std::exit(1);
}

std::uint64_t Number(const std::string& arg, const std::string& value) {
  char* end = nullptr;
  errno = 0;
  unsigned long long n = std::strtoull(value.c_str(), &end, 10);
  if (value.empty() || errno || !end) Fail("bad number in " + arg);
  std::string unit = end;
  if (unit == "K") n <<= 10;
  else if (unit == "M") n <<= 20;
  else if (unit == "G") n <<= 30;
  else if (!unit.empty()) Fail("bad number in " + arg);
  return n;
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--", 0) != 0) {
      if (!o.dir.empty()) Fail("one directory only");
      o.dir = a;
      continue;
    }
    std::size_t eq = a.find('=');
    std::string key = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    std::string value = eq == std::string::npos ? "" : a.substr(eq + 1);
    auto num = [&] { return Number(a, value); };
    if (key == "feeds") o.feeds = static_cast<int>(num());
    else if (key == "messages") o.messages = static_cast<int>(num());
    else if (key == "kill") o.killPercent = static_cast<int>(num());
    else if (key == "text") o.text = num();
    else if (key == "attaches") o.attaches = static_cast<int>(num());
    else if (key == "attach-size") o.attachSize = num();
    else if (key == "bundles") o.bundles = static_cast<int>(num());
    else if (key == "bundle-size") o.bundleSize = num();
    else if (key == "requests") o.requests = static_cast<int>(num());
    else if (key == "transfers") o.transfers = static_cast<int>(num());
    else if (key == "item-size") o.itemSize = num();
    else if (key == "big") o.big = static_cast<int>(num());
    else if (key == "big-size") o.bigSize = num();
    else if (key == "uploads") o.uploads = static_cast<int>(num());
    else if (key == "upload-bundles") o.uploadBundles = static_cast<int>(num());
    else if (key == "lower") o.lower = true;
    else Fail("unknown option " + a);
  }
  if (o.dir.empty()) Fail("usage: kestrix_generate DIR [--option=value ...]");
  if (o.feeds < 1 || o.feeds > 50) Fail("--feeds must be 1 to 50");
  if (o.messages < 0 || o.messages > 32767) Fail("--messages must be 0 to 32767");
  if (o.bundles < 0 || o.bundles > 3) Fail("--bundles must be 0 to 3");
  if (o.killPercent < 0 || o.killPercent > 100) Fail("--kill must be 0 to 100");
  if (o.uploads < 0 || o.uploads > 1000000) Fail("--uploads must be 0 to 1000000");
  if (o.uploadBundles < 0 || o.uploadBundles > o.uploads)
    Fail("--upload-bundles must be 0 to --uploads");
  if (o.uploadBundles > o.feeds * 7 * 36) Fail("--upload-bundles: at most 252 per feed");
  return o;
}

std::string Base36(int n) {
  const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  return {digits[n / 1296], digits[n % 1296 / 36], digits[n % 36]};
}

std::string Hex(std::uint16_t n) {
  const char digits[] = "0123456789abcdef";
  std::string s;
  for (int shift = 12; shift >= 0; shift -= 4) s += digits[(n >> shift) & 0xF];
  return s;
}

// Joins its pieces by appending (the operator+ of a literal and a temporary
// string sets off a false -Wrestrict warning in GCC 12).
template <typename... Pieces>
std::string Cat(const Pieces&... pieces) {
  std::string s;
  (s.append(pieces), ...);
  return s;
}

std::string Pad(int n, int width) {
  std::string s = std::to_string(n);
  return Cat(std::string(width > static_cast<int>(s.size()) ? width - s.size() : 0, '0'), s);
}

std::string Hex8(std::uint32_t n) {
  const char digits[] = "0123456789ABCDEF";
  std::string s(8, '0');
  for (int i = 0; i < 8; ++i) s[static_cast<std::size_t>(7 - i)] = digits[(n >> (4 * i)) & 0xF];
  return s;
}

void Le16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void Le32(std::string& s, std::uint32_t v) {
  Le16(s, v & 0xFFFF);
  Le16(s, v >> 16);
}

// The same numbers on every run: splitmix64.
class Random {
 public:
  explicit Random(std::uint64_t seed) : x_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (x_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Spread evenly over the logarithms from lo to hi: many small, a few large.
  std::uint64_t LogUniform(std::uint64_t lo, std::uint64_t hi) {
    double u = static_cast<double>(Next() >> 11) / 9007199254740992.0;
    return static_cast<std::uint64_t>(
        std::exp(std::log(static_cast<double>(lo)) +
                 u * (std::log(static_cast<double>(hi)) - std::log(static_cast<double>(lo)))));
  }

 private:
  std::uint64_t x_;
};

std::uint32_t Crc32(const std::string& bytes) {
  static std::uint32_t table[256];
  static bool made = false;
  if (!made) {
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
    made = true;
  }
  std::uint32_t c = 0xFFFFFFFFu;
  for (char b : bytes) c = table[(c ^ static_cast<unsigned char>(b)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// A type-2 packet of echomail from the node `from` of net 234 to 1:234/1,
// of exactly `size` bytes (at least 300): the 58-byte header, packed
// messages of at most 4,000 bytes each, and the two closing zero bytes.
std::string Packet(std::uint64_t size, int from, Random& random) {
  std::string p;
  Le16(p, static_cast<std::uint32_t>(from));  // origin node
  Le16(p, 1);                                 // destination node
  for (std::uint32_t v : {2026u, 11u, 24u, 2u, 8u, 11u, 0u, 2u}) Le16(p, v);  // date, baud, type 2
  Le16(p, 234);                                                               // origin net
  Le16(p, 234);                                                               // destination net
  Le16(p, 0xFE);                                                              // product
  p += std::string(8, '\0');                                                  // no password
  Le16(p, 1);                                                                 // origin zone
  Le16(p, 1);                                                                 // destination zone
  p += std::string(20, '\0');
  std::uint64_t left = size - p.size() - 2;
  int number = 0;
  while (left > 0) {
    std::uint64_t take = left <= 4000 ? left : left <= 8000 ? left / 2 : 4000;
    std::string m;
    Le16(m, 2);
    Le16(m, static_cast<std::uint32_t>(from));
    Le16(m, 1);
    Le16(m, 234);
    Le16(m, 234);
    Le16(m, 0);  // attributes
    Le16(m, 0);  // cost
    m += "24 Nov 26  02:08:11";
    m += '\0';
    m += "All";
    m += '\0';
    m += Cat("Sysop of node ", std::to_string(from));
    m += '\0';
    m += Cat("Benchmark echomail ", std::to_string(++number));
    m += '\0';
    std::string text = Cat("AREA:BENCH.ECHO\r\x01MSGID: 1:234/", std::to_string(from), " ",
                           Hex8(static_cast<std::uint32_t>(random.Next())), "\r");
    std::uint64_t room = take - m.size() - 1;
    while (text.size() < room) text += "The quick brown fox jumps over the lazy dog.\r";
    text.resize(room);
    p += m + text + '\0';
    left -= take;
  }
  return p + std::string(2, '\0');
}

// A ZIP archive storing `files` (name, bytes) as they are, as an ArcMail
// bundle does with its packets.
std::string Zip(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string out, central;
  for (const auto& [name, bytes] : files) {
    const std::uint32_t crc = Crc32(bytes), offset = static_cast<std::uint32_t>(out.size());
    auto common = [&](std::string& h) {
      Le16(h, 10);  // version needed
      Le16(h, 0);   // flags
      Le16(h, 0);   // stored
      Le16(h, 0x1104);  // 02:08:08
      Le16(h, 0x5D78);  // 24 Nov 2026
      Le32(h, crc);
      Le32(h, static_cast<std::uint32_t>(bytes.size()));
      Le32(h, static_cast<std::uint32_t>(bytes.size()));
      Le16(h, static_cast<std::uint32_t>(name.size()));
      Le16(h, 0);  // no extra field
    };
    out += std::string("PK\x03\x04", 4);
    common(out);
    out += name + bytes;
    central += std::string("PK\x01\x02", 4);
    Le16(central, 10);  // made by
    common(central);
    Le16(central, 0);  // no comment
    Le16(central, 0);  // disk
    Le16(central, 0);  // internal attributes
    Le32(central, 0);  // external attributes
    Le32(central, offset);
    central += name;
  }
  const std::uint32_t at = static_cast<std::uint32_t>(out.size());
  out += central;
  out += std::string("PK\x05\x06", 4);
  Le16(out, 0);
  Le16(out, 0);
  Le16(out, static_cast<std::uint32_t>(files.size()));
  Le16(out, static_cast<std::uint32_t>(files.size()));
  Le32(out, static_cast<std::uint32_t>(central.size()));
  Le32(out, at);
  Le16(out, 0);  // no comment
  return out;
}

class Builder {
 public:
  explicit Builder(const Options& o) : o_(o) {}

  // A name on disk: as D'Bridge writes it, or in small letters.
  std::string Disk(std::string name) const {
    if (o_.lower)
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
  }
  fs::path Path(std::initializer_list<std::string> parts) const {
    fs::path p = o_.dir;
    for (const std::string& part : parts) p /= Disk(part);
    return p;
  }

  void Write(const fs::path& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f))
      Fail("cannot write " + path.string());
  }

  // A file of `size` bytes whose content depends on `seed`, written through
  // one buffer so that a file of a gigabyte costs no more memory than a small one.
  void Fill(const fs::path& path, std::uint64_t size, std::uint32_t seed) {
    static std::vector<char> block(1 << 20);
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& c : block) {
      x = x * 1664525u + 1013904223u;
      c = static_cast<char>(x >> 24);
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) Fail("cannot write " + path.string());
    for (std::uint64_t left = size; left > 0;) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
      if (std::fwrite(block.data(), 1, n, f) != n) Fail("cannot write " + path.string());
      left -= n;
    }
    if (std::fclose(f)) Fail("cannot write " + path.string());
  }

  // A stored message: a 190-byte header and `text` bytes of text.
  std::string Message(int number, int node, bool kill) const {
    std::string m(190, '\0');
    auto put = [&](std::size_t at, const std::string& s) { m.replace(at, s.size(), s); };
    auto word = [&](std::size_t at, int v) {
      m[at] = static_cast<char>(v & 0xFF);
      m[at + 1] = static_cast<char>((v >> 8) & 0xFF);
    };
    put(0, "Kim Larsen");
    put(36, Cat("Sysop of node ", std::to_string(node)));
    put(72, Cat("Benchmark netmail ", std::to_string(number)));
    put(144, "22 Dec 26  02:08:11");
    word(166, node);
    word(168, 1);
    word(172, 234);
    word(174, 234);
    word(176, 1);
    word(178, 1);
    word(186, 0x0101 | (kill ? 0x0080 : 0));  // private, local, maybe kill-sent
    std::string text = Cat("\x01INTL 1:234/", std::to_string(node), " 1:234/1\r");
    while (text.size() < o_.text) text += "The quick brown fox jumps over the lazy dog.\r";
    text.resize(o_.text);
    return m + text + '\0';
  }

  void Plan(const std::string& op, const fs::path& a, const fs::path& b = {}) {
    plan_.append(op).append(1, '\t').append(a.string());
    if (!b.empty()) plan_.append(1, '\t').append(b.string());
    plan_.append(1, '\n');
  }

  // The feeds' finished uploads, dealt out in turn, each feed's bundles
  // spread evenly among its packets; each goes to C:\FTP\IN under its own
  // name.
  template <typename Feeds>
  void Uploads(Feeds& feeds) {
    const char* days[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
    const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const fs::path inbound = Path({"FTP", "IN"});
    const long long count = static_cast<long long>(feeds.size());
    for (long long s = 0; s < count; ++s) {
      auto& f = feeds[static_cast<std::size_t>(s)];
      const long long n = o_.uploads / count + (s < o_.uploads % count ? 1 : 0);
      const long long b = o_.uploadBundles / count + (s < o_.uploadBundles % count ? 1 : 0);
      int bundles = 0;
      for (long long q = 0; q < n; ++q) {
        const long long i = q * count + s;  // over all feeds
        Random random(static_cast<std::uint64_t>(i) * 7919 + 17);
        std::string name, bytes;
        if (q * b / n != (q + 1) * b / n) {
          const int j = bundles++;
          name = Cat(Hex8(static_cast<std::uint32_t>(f.node - 1)), ".", days[j / 36 % 7],
                     std::string(1, digits[j % 36]));
          const std::uint64_t size = random.LogUniform(8 << 10, 256 << 10);
          const int packets = 1 + static_cast<int>(random.Next() % 3);
          std::vector<std::pair<std::string, std::string>> files;
          for (int k = 0; k < packets; ++k)
            files.emplace_back(Hex8(static_cast<std::uint32_t>(random.Next())) + ".PKT",
                               Packet(size / static_cast<std::uint64_t>(packets), f.node, random));
          bytes = Zip(files);
        } else {
          name = Hex8(static_cast<std::uint32_t>(f.node) << 24 | static_cast<std::uint32_t>(i)) +
                 ".PKT";
          bytes = Packet(random.LogUniform(300, 64 << 10), f.node, random);
        }
        const fs::path source = f.inDir / Disk(name);
        Write(source, bytes);
        Plan("copy", source, inbound / name);
        Plan("delete", source);
      }
    }
  }

  void Build() {
    // Only a directory this tool made before is emptied, never one that
    // merely happens to be named.
    std::error_code ec;
    if (fs::exists(o_.dir) && !fs::is_empty(o_.dir) && !fs::exists(o_.dir / "plan.txt"))
      Fail(o_.dir.string() + " holds files that kestrix_generate did not make");
    fs::remove_all(o_.dir, ec);
    for (const char* d : {"NETMAIL", "PKT", "QUEUE", "FILES"}) fs::create_directories(Path({d}));
    fs::create_directories(Path({"FTP", "IN"}));

    std::string cfg =
        "SYSOP Kim Larsen\r\nNODE 1:234/1.0\r\nLOGFILE C:\\KESTRIX.LOG\r\n"
        "NETDIR C:\\NETMAIL\r\nPKTDIR C:\\PKT\r\nQUEDIR C:\\QUEUE\r\nFTPIN C:\\FTP\\IN\r\n";
    if (o_.uploads > 0) cfg += "SETTLE 0\r\n";
    struct Feed {
      int node;
      std::string base, out, arc;
      fs::path outDir, inDir;
      std::string pktQueue, genQueue;
      std::vector<int> messages;
    };
    std::vector<Feed> feeds;
    for (int k = 1; k <= o_.feeds; ++k) {
      Feed f;
      f.node = k + 1;
      f.base = Cat("00106I.", Base36(f.node));
      f.out = Cat("C:\\FTP\\F", std::to_string(k), "\\OUT");
      f.outDir = Path({"FTP", Cat("F", std::to_string(k)), "OUT"});
      f.arc = Hex(0) + Hex(static_cast<std::uint16_t>(1 - f.node));
      fs::create_directories(f.outDir);
      cfg += Cat("BEGIN\r\nFTPFEED 1:234/", std::to_string(f.node), ".0\r\nFTPOUT ", f.out, "\r\n");
      if (o_.uploads > 0) {
        f.inDir = Path({"FTP", Cat("F", std::to_string(k)), "IN"});
        fs::create_directories(f.inDir);
        cfg += Cat("FTPIN C:\\FTP\\F", std::to_string(k), "\\IN\r\n");
      }
      if (o_.bundles >= 2) cfg += "SEND_CRASH\r\n";
      if (o_.bundles >= 3) cfg += "SEND_IMM\r\n";
      cfg += "END\r\n";
      // An empty history: no warnings, names start at 1.
      Write(Path({f.arc + ".INF"}), "");
      feeds.push_back(std::move(f));
    }
    Write(Path({"KESTRIX.CFG"}), cfg);

    // Netmail: one line per message in its feed's packet queue file, all in
    // the feed's one normal-flavour packet.
    for (int n = 1; n <= o_.messages; ++n) {
      Feed& f = feeds[(n - 1) % feeds.size()];
      f.messages.push_back(n);
    }
    int attach = 0, request = 0, transfer = 0;
    auto dealt = [&](int total, std::size_t slot) {
      int per = total / static_cast<int>(feeds.size());
      return per + (static_cast<int>(slot) < total % static_cast<int>(feeds.size()) ? 1 : 0);
    };
    for (std::size_t s = 0; s < feeds.size(); ++s) {
      Feed& f = feeds[s];
      int attaches = dealt(o_.attaches, s);
      if (f.messages.empty() && attaches == 0) continue;
      std::string queue;
      fs::path packet = Path({"PKT", "N-" + f.base});
      if (!f.messages.empty()) {
        std::uint64_t size = 58;
        for (int n : f.messages) {
          bool kill = n * 37 % 100 < o_.killPercent;
          fs::path msg = Path({"NETMAIL", std::to_string(n) + ".MSG"});
          Write(msg, Message(n, f.node, kill));
          queue += std::string("N M ") + (kill ? "K" : "P") + std::to_string(n) +
                   Cat(" 1:234/1.0 1:234/", std::to_string(f.node), ".0\r\n");
          size += 190 + o_.text;
        }
        Fill(packet, size, static_cast<std::uint32_t>(f.node));
        Plan("copy", packet, f.outDir / (Cat("P", Pad(static_cast<int>(s), 7), ".PKT")));
        Plan("delete", packet);
        for (int n : f.messages) {
          fs::path msg = Path({"NETMAIL", std::to_string(n) + ".MSG"});
          Plan(n * 37 % 100 < o_.killPercent ? "kill" : "mark", msg);
        }
      }
      for (int i = 0; i < attaches; ++i) {
        std::string name = Cat("AT", Pad(++attach, 6), ".DAT");
        Fill(Path({"FILES", name}), o_.attachSize, static_cast<std::uint32_t>(attach));
        queue += "N T C:\\FILES\\" + name + " " + name + "\r\n";
        Plan("copy", Path({"FILES", name}), f.outDir / name);
      }
      Write(Path({"PKT", "Q-" + f.base}), queue);
      Plan("delete", Path({"PKT", "Q-" + f.base}));
    }

    const char flavours[] = {'N', 'C', 'I'};
    const char* days[] = {"Su", "Mo", "Tu", "We", "Th", "Fr", "Sa"};
    std::time_t now = std::time(nullptr);
    std::string day = days[std::localtime(&now)->tm_wday];
    int bigLeft = o_.big;
    for (std::size_t s = 0; s < feeds.size(); ++s) {
      Feed& f = feeds[s];
      for (int b = 0; b < o_.bundles; ++b) {
        fs::path bundle = Path({"QUEUE", Cat(std::string(1, flavours[b]), "-", f.base)});
        Fill(bundle, o_.bundleSize, static_cast<std::uint32_t>(1000 + f.node * 3 + b));
        Plan("copy", bundle, f.outDir / (Cat(f.arc, ".", day, std::to_string(b + 1))));
        Plan("delete", bundle);
      }
      int requests = dealt(o_.requests, s), transfers = dealt(o_.transfers, s);
      int bigs = s == 0 ? bigLeft : 0;
      if (requests + transfers + bigs == 0) continue;
      std::string queue;
      for (int i = 0; i < requests; ++i) {
        std::string name = Cat("RQ", Pad(++request, 6), ".PKT");
        Fill(Path({"FILES", name}), o_.itemSize, static_cast<std::uint32_t>(request + 7));
        queue += "N R C:\\FILES\\" + name + " " + name + "\r\n";
        Plan("copy", Path({"FILES", name}), f.outDir / name);
        Plan("delete", Path({"FILES", name}));
      }
      for (int i = 0; i < transfers + bigs; ++i) {
        bool isBig = i >= transfers;
        std::string name = Cat(isBig ? "BIG" : "TR", Pad(++transfer, isBig ? 5 : 6), ".DAT");
        Fill(Path({"FILES", name}), isBig ? o_.bigSize : o_.itemSize,
             static_cast<std::uint32_t>(transfer + 11));
        queue += "N T C:\\FILES\\" + name + " " + name + "\r\n";
        Plan("copy", Path({"FILES", name}), f.outDir / name);
      }
      Write(Path({"QUEUE", "Q-" + f.base}), queue);
      Plan("delete", Path({"QUEUE", "Q-" + f.base}));
    }
    Uploads(feeds);
    Write(o_.dir / "plan.txt", plan_);
  }

 private:
  const Options& o_;
  std::string plan_;
};

}  // namespace

int main(int argc, char** argv) {
  Options o = Parse(argc, argv);
  Builder(o).Build();
  return 0;
}
