// Plays D'Bridge queueing mail for its FTP feeds while KESTRIX runs, so that
// tests/dbridge/run can check what each feed got. Every few milliseconds it
// queues one new netmail message for a feed picked at random, and with it,
// now and then, the other kinds of item D'Bridge queues:
//
//   message    1. the stored message NNN.MSG in the netmail directory (the
//                 next number up, a 190-byte header and its text, which
//                 carries a token of its own);
//              2. the packed message appended to the feed's packet
//                 PKTDIR/N-base (a packet that is not there is made with its
//                 58-byte header);
//              3. its line appended to the feed's packet queue file
//                 PKTDIR/Q-base, "N M P123 OWN FEED" (K for kill-sent).
//   attach     (every --attach-every messages) the attached file written
//              first, C:\FILES\Fn\A000123\NAME, then the message as above,
//              its subject the file's path; its line "N T PATH NAME" goes
//              into the packet queue file in the same write as the
//              message's line.
//   bundle     (every --bundle-every) a piece of an ArcMail bundle appended
//              to QUEDIR/N-base: "<<TOKEN feed F ... TOKEN>>" and a line end,
//              so that a piece cut short shows.
//   request    (every --request-every) an AREAFIX request packet written
//              under a name of its own, C:\FILES\Fn\R000012.PKT, then its
//              line "N R PATH NAME" appended to the feed's general queue
//              file QUEDIR/Q-base; NAME is the feed's ArcMail base name and
//              .PKT, the same for all of a feed's requests, as D'Bridge
//              names them.
//   transfer   (every --transfer-every) a file written as an attach's is,
//              C:\FILES\Fn\X000045\NAME, then its line "N T PATH NAME"
//              appended to the general queue file.
//
// The names of attached and transferred files repeat now and then
// (--repeat-percent of them come from a small set of names); each is in a
// directory of its own, so no file the writer queued is ever overwritten,
// and a token found twice is a double, never two items of one name.
//
// By default it writes as D'Bridge, a DOS program, does: a file is opened by
// name (made with O_EXCL when it is missing: a new packet is made, then its
// header written, then the message; a queue file or a bundle is opened with
// O_CREAT|O_APPEND), written, and closed; a random hold of 0 to --hold-ms
// milliseconds lies between the open and the write, as a program that does
// other things in between has. Nothing is checked afterwards: what it wrote
// into a file that a reader took away in the meantime stays there. Whether
// the file still had its name right after the write is only looked at, and
// noted in the manifest.
//
// With --careful it writes as a careful writer would: a new packet, queue
// file or bundle appears whole (written under a name of its own and linked
// to its real name); after each write it looks whether its file still has
// its name, and if not, writes the message, the line or the piece again into
// the file that is there now, so that nothing is lost on its side. Those
// writes again are counted, as they may give an item twice.
//
// It stops after a time or a number of messages and writes a manifest: a
// first line "# start EPOCH seed N mode careless|careful", then one line an
// item, its kind's letter first:
//
//   M TOKEN FEED WRITES GONE TIME NUMBER KILL SIZE
//   A TOKEN FEED WRITES GONE TIME NAME PATH SIZE HASH     (R and T alike)
//   B TOKEN FEED WRITES GONE TIME SIZE
//
// FEED counted from 1 in the order of the --feed options; WRITES how often
// it was written (into its packet, its queue line, its piece); GONE the sum
// of 1 when its packet or bundle had lost its name right after the write and
// 2 when its queue file had; TIME the moment of its write (seconds since the
// epoch); NUMBER its NNN.MSG, KILL 1 for kill-sent, SIZE the bytes of its
// .MSG file, its file or its piece; PATH the DOS path its line names; HASH
// the FNV-1a hash of its file.
//
//   dbridge_writer --netdir DIR --pktdir DIR --quedir DIR --files DIR=DOSDIR
//                  --own ZONE:NET/NODE.POINT
//                  --feed BASE=ZONE:NET/NODE.POINT [--feed ...]
//                  --manifest FILE [--seconds S] [--count N]
//                  [--interval-ms MS] [--jitter-ms MS] [--kill-percent P]
//                  [--hold-ms MS] [--careful] [--attach-every N]
//                  [--bundle-every N] [--request-every N]
//                  [--transfer-every N] [--repeat-percent P] [--seed N]
//
// (--files: the directory of the attached and sent files, and the DOS path
// the queue lines give it.) An --...-every of 0 queues none of that kind.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tool.h"

namespace {

using dbridge::Fail;
using dbridge::FailErrno;
using dbridge::Kind;
using dbridge::OnSignal;
using dbridge::stopRequested;

struct Address {
  int zone = 0, net = 0, node = 0, point = 0;
};

Address ParseAddress(const std::string& text) {
  Address a;
  char rest = 0;
  int n = std::sscanf(text.c_str(), "%d:%d/%d.%d%c", &a.zone, &a.net, &a.node, &a.point, &rest);
  if (n == 3) a.point = 0;
  if (n != 3 && n != 4) Fail("not an address: " + text);
  return a;
}

std::string AddressText(const Address& a, bool withPoint) {
  std::string s =
      std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node);
  if (withPoint) s += "." + std::to_string(a.point);
  return s;
}

struct Feed {
  std::string base;  // the D'Bridge queue base name, 00106I.005
  Address address;
  std::string arcName;  // the ArcMail base name, 0000fffc
};

struct Options {
  std::string netdir, pktdir, quedir, manifest, files, filesDos;
  Address own;
  std::vector<Feed> feeds;
  double seconds = 0;
  long count = 0;
  int intervalMs = 5;
  int jitterMs = 3;
  int killPercent = 50;
  int holdMs = 2;
  bool careful = false;
  long attachEvery = 3, bundleEvery = 8, requestEvery = 100, transferEvery = 20;
  int repeatPercent = 10;
  unsigned long seed = 0;
  bool seeded = false;
};

void PutWord(std::string& b, std::size_t at, int value) {
  b[at] = static_cast<char>(value & 0xFF);
  b[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

void AppendWord(std::string& b, int value) {
  b.push_back(static_cast<char>(value & 0xFF));
  b.push_back(static_cast<char>((value >> 8) & 0xFF));
}

// A fixed field: the text, cut to size - 1 characters, NUL-padded.
void PutField(std::string& b, std::size_t at, std::size_t size, const std::string& text) {
  std::size_t n = std::min(text.size(), size - 1);
  b.replace(at, n, text.substr(0, n));
}

// The FidoNet date of stored and packed messages: "DD Mon YY  HH:MM:SS".
std::string FidoDate(const std::tm& t) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d %s %02d  %02d:%02d:%02d", t.tm_mday, kMonths[t.tm_mon],
                t.tm_year % 100, t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

std::string Hex4(int n) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04x", n & 0xFFFF);
  return buf;
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

double Now() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// What the writer did with one item, for the manifest.
struct Written {
  Kind kind = Kind::Message;
  std::string token;
  std::size_t feed = 0;
  int writes = 1;
  int gone = 0;  // 1: its packet or bundle lost its name around the write; 2: its queue file
  double at = 0;
  // a message
  int number = 0;
  bool killSent = false;
  std::size_t size = 0;
  // a file (attach, request, transfer)
  std::string name, dosPath, hash;
};

// One message queued for a feed.
struct Message {
  long serial;  // counted from 1; its token is made from it
  int number;   // NNN of NNN.MSG
  std::size_t feed;
  bool killSent;
  std::string token;
  std::string subject;
  int attribute;
  std::string text;  // kludge lines and body, CR line ends, no NUL
};

const char kFromName[] = "Kim Larsen";
const char kToName[] = "Feed Sysop";

// Attribute bits of a stored message.
constexpr int kPrivate = 0x0001;
constexpr int kFileAttached = 0x0010;
constexpr int kKillSent = 0x0080;
constexpr int kLocal = 0x0100;

// The stored message: from, to, subject, date, then the words (times read,
// destination node, origin node, cost, origin net, destination net,
// destination zone, origin zone, destination point, origin point, reply to,
// attribute, next reply), 190 bytes in all; then the text and a NUL.
std::string StoredMessage(const Message& m, const Options& o, const std::tm& now) {
  const Address& to = o.feeds[m.feed].address;
  std::string b(190, '\0');
  PutField(b, 0, 36, kFromName);
  PutField(b, 36, 36, kToName);
  PutField(b, 72, 72, m.subject);
  PutField(b, 144, 20, FidoDate(now));
  PutWord(b, 164, 0);
  PutWord(b, 166, to.node);
  PutWord(b, 168, o.own.node);
  PutWord(b, 170, 0);
  PutWord(b, 172, o.own.net);
  PutWord(b, 174, to.net);
  PutWord(b, 176, to.zone);
  PutWord(b, 178, o.own.zone);
  PutWord(b, 180, to.point);
  PutWord(b, 182, o.own.point);
  PutWord(b, 184, 0);
  PutWord(b, 186, m.attribute | kLocal | (m.killSent ? kKillSent : 0));
  PutWord(b, 188, 0);
  b += m.text;
  b.push_back('\0');
  return b;
}

// A type 2 packet's header: origin node, destination node, the date and time
// of its making, baud, the packet type 2, origin net, destination net,
// product code and serial, an empty password, origin zone, destination zone,
// 20 bytes of fill.
std::string PacketHeader(const Options& o, const Feed& feed, const std::tm& now) {
  std::string b(58, '\0');
  PutWord(b, 0, o.own.node);
  PutWord(b, 2, feed.address.node);
  PutWord(b, 4, now.tm_year + 1900);
  PutWord(b, 6, now.tm_mon);  // 0 to 11
  PutWord(b, 8, now.tm_mday);
  PutWord(b, 10, now.tm_hour);
  PutWord(b, 12, now.tm_min);
  PutWord(b, 14, now.tm_sec);
  PutWord(b, 16, 0);
  PutWord(b, 18, 2);
  PutWord(b, 20, o.own.net);
  PutWord(b, 22, feed.address.net);
  b[24] = static_cast<char>(0xFE);  // a product code of no registered program
  b[25] = 0;
  PutWord(b, 34, o.own.zone);
  PutWord(b, 36, feed.address.zone);
  return b;
}

// The packed message: the word 2, origin node, destination node, origin
// net, destination net, attribute, cost, the 20-byte date, then to, from,
// subject and text, each ending in NUL.
std::string PackedMessage(const Message& m, const Options& o, const std::tm& now) {
  const Address& to = o.feeds[m.feed].address;
  std::string b;
  AppendWord(b, 2);
  AppendWord(b, o.own.node);
  AppendWord(b, to.node);
  AppendWord(b, o.own.net);
  AppendWord(b, to.net);
  AppendWord(b, m.attribute);  // of the stored bits only these travel
  AppendWord(b, 0);
  std::string date(20, '\0');
  PutField(date, 0, 20, FidoDate(now));
  b += date;
  b += kToName;
  b.push_back('\0');
  b += kFromName;
  b.push_back('\0');
  b += m.subject;
  b.push_back('\0');
  b += m.text;
  b.push_back('\0');
  return b;
}

// Its line in the packet queue file: flavour, "M", the attribute letter and
// the number (K for kill-sent, P otherwise), this system, the feed.
std::string QueueLine(const Message& m, const Options& o) {
  return std::string("N M ") + (m.killSent ? "K" : "P") + std::to_string(m.number) + " " +
         AddressText(o.own, true) + " " + AddressText(o.feeds[m.feed].address, true) + "\r\n";
}

void WriteAll(int fd, const std::string& bytes, off_t at, const std::string& path) {
  // One call: a reader sees the file before it or after it.
  ssize_t put =
      at < 0 ? write(fd, bytes.data(), bytes.size()) : pwrite(fd, bytes.data(), bytes.size(), at);
  if (put < 0) FailErrno("write", path);
  if (static_cast<std::size_t>(put) != bytes.size()) Fail("short write to " + path);
}

// Whether the open file is still the one at `path`.
bool StillThere(int fd, const std::string& path) {
  struct stat mine {
  }, named{};
  if (fstat(fd, &mine) != 0) FailErrno("fstat", path);
  if (mine.st_nlink == 0) return false;
  if (stat(path.c_str(), &named) != 0) return false;
  return named.st_dev == mine.st_dev && named.st_ino == mine.st_ino;
}

// Makes `path` with these bytes, whole at once: written under a name of its
// own, then linked. False when `path` was there already.
bool CreateWhole(const std::string& path, const std::string& bytes, const std::string& scratch) {
  int fd = open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) FailErrno("create", scratch);
  WriteAll(fd, bytes, -1, scratch);
  if (close(fd) != 0) FailErrno("close", scratch);
  bool made = link(scratch.c_str(), path.c_str()) == 0;
  if (!made && errno != EEXIST) FailErrno("link", path);
  if (unlink(scratch.c_str()) != 0) FailErrno("unlink", scratch);
  return made;
}

struct Counts {
  long items[dbridge::kKinds] = {};
  long killSent = 0;
  long filesMade = 0;   // packets, queue files and bundles made
  long rewrites = 0;    // careful: written again, the file went during the write
  long reopened = 0;    // careful: taken away between open and write
  long wentAway = 0;    // careless: the file had lost its name right after the write
  long repeatedNames = 0;
};

// The writer's way of writing, and its random hold between open and write.
class Disk {
 public:
  Disk(const Options& o, std::mt19937& random, Counts& c)
      : o_(o), random_(random), c_(c), scratch_(o.pktdir + "/DBWRITER.NEW") {}

  // The packed message onto the end of the packet, made with `header` when
  // it is missing. The number of writes into the packet.
  int AppendToPacket(const std::string& path, const std::string& header, const std::string& packed,
                     int* gone) {
    return o_.careful ? CarefulPacket(path, header, packed) : CarelessPacket(path, header, packed, gone);
  }

  // Bytes onto the end of a queue file or a bundle, made when it is missing.
  int Append(const std::string& path, const std::string& bytes, int* gone) {
    return o_.careful ? CarefulAppend(path, bytes) : CarelessAppend(path, bytes, gone);
  }

 private:
  void Hold() {
    if (o_.holdMs <= 0) return;
    std::uniform_int_distribution<int> us(0, o_.holdMs * 1000);
    std::this_thread::sleep_for(std::chrono::microseconds(us(random_)));
  }

  void Note(int fd, const std::string& path, int* gone) {
    if (StillThere(fd, path)) return;
    ++c_.wentAway;
    *gone = 1;
  }

  int CarelessPacket(const std::string& path, const std::string& header, const std::string& packed,
                     int* gone) {
    const std::string tail = packed + std::string(2, '\0');
    for (;;) {
      int fd = open(path.c_str(), O_RDWR);
      bool made = false;
      if (fd < 0) {
        if (errno != ENOENT) FailErrno("open", path);
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
        if (fd < 0) {
          if (errno == EEXIST) continue;
          FailErrno("create", path);
        }
        made = true;
        ++c_.filesMade;
      }
      Hold();
      if (made) {
        // A DOS program writes the header of a new packet, then the message.
        WriteAll(fd, header, -1, path);
        WriteAll(fd, tail, -1, path);
      } else {
        struct stat st {};
        if (fstat(fd, &st) != 0) FailErrno("fstat", path);
        char end[2] = {1, 1};
        if (st.st_size < 60 || pread(fd, end, 2, st.st_size - 2) != 2 || end[0] != 0 || end[1] != 0)
          Fail("the packet " + path + " does not end in its end mark (" +
               std::to_string(st.st_size) + " bytes): who wrote it?");
        WriteAll(fd, tail, st.st_size - 2, path);
      }
      Note(fd, path, gone);
      if (close(fd) != 0) FailErrno("close", path);
      return 1;
    }
  }

  int CarelessAppend(const std::string& path, const std::string& bytes, int* gone) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd < 0) FailErrno("open", path);
    Hold();
    WriteAll(fd, bytes, -1, path);
    Note(fd, path, gone);
    if (close(fd) != 0) FailErrno("close", path);
    return 1;
  }

  // More than once when the file lost its name during the write, and a
  // reader may then find it twice.
  int CarefulPacket(const std::string& path, const std::string& header, const std::string& packed) {
    const std::string tail = packed + std::string(2, '\0');
    return Careful(path, O_RDWR, header + tail, [&](int fd) {
      struct stat st {};
      if (fstat(fd, &st) != 0) FailErrno("fstat", path);
      char end[2] = {1, 1};
      if (st.st_size < 60 || pread(fd, end, 2, st.st_size - 2) != 2 || end[0] != 0 || end[1] != 0)
        Fail("the packet " + path + " does not end in its end mark (" +
             std::to_string(st.st_size) + " bytes): who wrote it?");
      WriteAll(fd, tail, st.st_size - 2, path);
    });
  }

  int CarefulAppend(const std::string& path, const std::string& bytes) {
    return Careful(path, O_WRONLY | O_APPEND, bytes,
                   [&](int fd) { WriteAll(fd, bytes, -1, path); });
  }

  // The careful writer's way with one file: opened by name (made whole as
  // `whole` where there is none), written by `write`, and written again
  // into the file under the name whenever the one written lost its name
  // meanwhile. How many writes it took.
  template <typename Write>
  int Careful(const std::string& path, int flags, const std::string& whole, Write write) {
    for (int writes = 1;; ++writes) {
      int fd = open(path.c_str(), flags);
      if (fd < 0) {
        if (errno != ENOENT) FailErrno("open", path);
        if (CreateWhole(path, whole, scratch_)) {
          ++c_.filesMade;
          return writes;
        }
        --writes;
        continue;
      }
      if (!StillThere(fd, path)) {
        close(fd);
        ++c_.reopened;
        --writes;
        continue;
      }
      Hold();
      write(fd);
      bool kept = StillThere(fd, path);
      if (close(fd) != 0) FailErrno("close", path);
      if (kept) return writes;
      ++c_.rewrites;
    }
  }

  const Options& o_;
  std::mt19937& random_;
  Counts& c_;
  const std::string scratch_;
};

// The stored message, under a number no message has; the number taken is
// returned.
int StoreMessage(const Options& o, int number, Message& m, const std::tm& now) {
  for (;; ++number) {
    if (number > 32767) Fail("no message number left below 32768");
    m.number = number;
    std::string path = o.netdir + "/" + std::to_string(number) + ".MSG";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      FailErrno("create", path);
    }
    WriteAll(fd, StoredMessage(m, o, now), -1, path);
    if (close(fd) != 0) FailErrno("close", path);
    return number;
  }
}

// A file of its own for an attach, a request or a transfer, made whole
// before any line names it.
void WriteNewFile(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) FailErrno("create", path);
  WriteAll(fd, bytes, -1, path);
  if (close(fd) != 0) FailErrno("close", path);
}

void MakeDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) FailErrno("mkdir", path);
}

// Filler of small letters and line ends: it holds no token and no NUL.
std::string Filler(std::mt19937& random, std::size_t n) {
  std::uniform_int_distribution<int> letter('a', 'z');
  std::string b;
  b.reserve(n);
  for (std::size_t i = 0; i < n; ++i) b.push_back(i % 64 == 63 ? '\r' : static_cast<char>(letter(random)));
  return b;
}

// The highest message number in the netmail directory, as D'Bridge finds
// the next one.
int HighestNumber(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) FailErrno("open directory", dir);
  int high = 0;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    std::size_t dot = name.find('.');
    if (dot == 0 || dot == std::string::npos || dot > 5) continue;
    std::string ext = name.substr(dot);
    if (ext != ".MSG" && ext != ".msg") continue;
    if (name.find_first_not_of("0123456789") != dot) continue;
    high = std::max(high, std::atoi(name.c_str()));
  }
  closedir(d);
  return high;
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  bool haveOwn = false;
  auto value = [&](int& i) { return dbridge::Value(argc, argv, &i); };
  auto number = [&](int& i) { return dbridge::Number(argc, argv, &i); };
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--netdir") {
      o.netdir = value(i);
    } else if (a == "--pktdir") {
      o.pktdir = value(i);
    } else if (a == "--quedir") {
      o.quedir = value(i);
    } else if (a == "--files") {
      std::string v = value(i);
      std::size_t eq = v.find('=');
      if (eq == std::string::npos || eq == 0 || eq + 1 == v.size())
        Fail("--files DIR=DOSDIR, not " + v);
      o.files = v.substr(0, eq);
      o.filesDos = Upper(v.substr(eq + 1));
    } else if (a == "--manifest") {
      o.manifest = value(i);
    } else if (a == "--own") {
      o.own = ParseAddress(value(i));
      haveOwn = true;
    } else if (a == "--feed") {
      std::string v = value(i);
      std::size_t eq = v.find('=');
      if (eq == std::string::npos || eq == 0) Fail("--feed BASE=ADDRESS, not " + v);
      o.feeds.push_back({v.substr(0, eq), ParseAddress(v.substr(eq + 1)), ""});
    } else if (a == "--seconds") {
      o.seconds = number(i);
    } else if (a == "--count") {
      o.count = static_cast<long>(number(i));
    } else if (a == "--interval-ms") {
      o.intervalMs = static_cast<int>(number(i));
    } else if (a == "--jitter-ms") {
      o.jitterMs = static_cast<int>(number(i));
    } else if (a == "--kill-percent") {
      o.killPercent = static_cast<int>(number(i));
    } else if (a == "--hold-ms") {
      o.holdMs = static_cast<int>(number(i));
    } else if (a == "--careful") {
      o.careful = true;
    } else if (a == "--attach-every") {
      o.attachEvery = static_cast<long>(number(i));
    } else if (a == "--bundle-every") {
      o.bundleEvery = static_cast<long>(number(i));
    } else if (a == "--request-every") {
      o.requestEvery = static_cast<long>(number(i));
    } else if (a == "--transfer-every") {
      o.transferEvery = static_cast<long>(number(i));
    } else if (a == "--repeat-percent") {
      o.repeatPercent = static_cast<int>(number(i));
    } else if (a == "--seed") {
      o.seed = static_cast<unsigned long>(number(i));
      o.seeded = true;
    } else {
      Fail("unknown option " + a);
    }
  }
  if (o.netdir.empty() || o.pktdir.empty() || o.manifest.empty() || !haveOwn || o.feeds.empty())
    Fail("needs --netdir, --pktdir, --manifest, --own and at least one --feed");
  if ((o.bundleEvery || o.requestEvery || o.transferEvery) && o.quedir.empty())
    Fail("bundles, requests and transfers need --quedir");
  if ((o.attachEvery || o.requestEvery || o.transferEvery) && o.files.empty())
    Fail("attaches, requests and transfers need --files");
  if (o.seconds <= 0 && o.count <= 0) Fail("needs --seconds or --count");
  if (o.jitterMs > o.intervalMs) o.jitterMs = o.intervalMs;
  for (Feed& f : o.feeds)
    f.arcName = Hex4(o.own.net - f.address.net) + Hex4(o.own.node - f.address.node);
  return o;
}

// A name for an attached or transferred file: now and then one of a few
// that repeat, otherwise one made from the serial.
std::string FileName(const Options& o, std::mt19937& random, char letter, long serial,
                     const std::vector<const char*>& repeating, Counts& c) {
  std::uniform_int_distribution<int> percent(0, 99);
  if (percent(random) < o.repeatPercent) {
    std::uniform_int_distribution<std::size_t> pick(0, repeating.size() - 1);
    ++c.repeatedNames;
    return repeating[pick(random)];
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%c%06ld.ZIP", letter, serial);
  return buf;
}

// The content of a file of its own: what it is, filler, and its end.
std::string FileBytes(std::mt19937& random, const std::string& token, std::size_t feed,
                      const std::string& name) {
  std::uniform_int_distribution<std::size_t> size(64, 3000);
  return token + " for feed " + std::to_string(feed + 1) + ", " + name + "\r" +
         Filler(random, size(random)) + "\rEND " + token + "\r\n";
}

}  // namespace

int main(int argc, char** argv) {
  dbridge::toolName = "dbridge_writer";
  Options o = ParseOptions(argc, argv);
  if (!o.seeded) o.seed = static_cast<unsigned long>(std::time(nullptr));
  std::mt19937 random(static_cast<std::mt19937::result_type>(o.seed));
  signal(SIGTERM, OnSignal);
  signal(SIGINT, OnSignal);

  std::vector<Written> written;
  Counts c;
  Disk disk(o, random, c);
  const double startedAt = Now();
  int nextNumber = HighestNumber(o.netdir) + 1;
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(o.seconds));
  std::uniform_int_distribution<std::size_t> pickFeed(0, o.feeds.size() - 1);
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<int> pause(o.intervalMs - o.jitterMs, o.intervalMs + o.jitterMs);
  const std::vector<const char*> attachNames = {"REPORT.TXT", "NODEDIFF.ZIP", "FILES.BBS"};
  const std::vector<const char*> transferNames = {"NODELIST.ZIP", "INFO.TXT", "FILES.BBS"};
  for (std::size_t f = 0; f < o.feeds.size() && !o.files.empty(); ++f)
    MakeDirectory(o.files + "/F" + std::to_string(f + 1));
  auto count = [&c](Kind k) -> long& { return c.items[static_cast<int>(k)]; };
  auto every = [](long n, long step) { return n > 0 && step % n == 0; };

  // A file of its own (an attach's, a request's, a transfer's) for a feed:
  // in a directory of its own when `dir` is given.
  auto newFile = [&](Kind kind, std::size_t feed, const std::string& dir, const std::string& name) {
    Written w;
    w.kind = kind;
    w.token = dbridge::Token(kind, ++count(kind));
    w.feed = feed;
    w.name = name;
    std::string host = o.files + "/F" + std::to_string(feed + 1);
    w.dosPath = o.filesDos + "\\F" + std::to_string(feed + 1);
    if (!dir.empty()) {
      host += "/" + dir;
      w.dosPath += "\\" + dir;
      MakeDirectory(host);
    }
    const std::string bytes = FileBytes(random, w.token, feed, name);
    WriteNewFile(host + "/" + name, bytes);
    w.dosPath += "\\" + name;
    w.size = bytes.size();
    w.hash = dbridge::HashText(bytes);
    return w;
  };
  char serialDir[32];

  for (long step = 1; !stopRequested; ++step) {
    if (o.count > 0 && count(Kind::Message) >= o.count) break;
    if (o.seconds > 0 && std::chrono::steady_clock::now() >= deadline) break;
    if (nextNumber > 32767) break;  // D'Bridge has no number beyond it

    std::time_t t = std::time(nullptr);
    std::tm now{};
    localtime_r(&t, &now);
    Message m;
    m.serial = count(Kind::Message) + 1;
    m.feed = pickFeed(random);
    m.killSent = percent(random) < o.killPercent;
    m.token = dbridge::Token(Kind::Message, m.serial);
    m.attribute = kPrivate;
    const Feed& feed = o.feeds[m.feed];
    m.subject = "Queued by the writer, " + std::to_string(m.serial);
    m.number = 0;  // StoreMessage gives it

    // The attached file first, then the message that carries it.
    Written attach;
    const bool attaches = every(o.attachEvery, step);
    if (attaches) {
      const long serial = count(Kind::Attach) + 1;
      std::snprintf(serialDir, sizeof serialDir, "A%06ld", serial);
      attach = newFile(Kind::Attach, m.feed, serialDir,
                       FileName(o, random, 'A', serial, attachNames, c));
      m.subject = attach.dosPath;
      m.attribute |= kFileAttached;
    }

    // The token in the text is what finds the message in a packet.
    m.text =
        "\x01INTL " + AddressText(feed.address, false) + " " + AddressText(o.own, false) + "\r";
    if (feed.address.point) m.text += "\x01TOPT " + std::to_string(feed.address.point) + "\r";
    const unsigned long msgSerial =
        (o.seed * 100003UL + static_cast<unsigned long>(m.serial)) & 0xFFFFFFFFUL;
    char msgid[64];
    std::snprintf(msgid, sizeof msgid, "\x01MSGID: %s %08lx\r", AddressText(o.own, false).c_str(),
                  msgSerial);
    m.text += msgid;
    m.text += "Hello,\r\rthis is " + m.token + ", queued for " + AddressText(feed.address, true) +
              (m.killSent ? " (kill-sent)" : "") + ".\r\r--- dbridge_writer\r";

    Written msg;
    msg.kind = Kind::Message;
    msg.token = m.token;
    msg.feed = m.feed;
    msg.killSent = m.killSent;
    nextNumber = StoreMessage(o, nextNumber, m, now) + 1;
    msg.number = m.number;
    msg.size = 190 + m.text.size() + 1;  // as StoredMessage makes it
    msg.writes = disk.AppendToPacket(o.pktdir + "/N-" + feed.base, PacketHeader(o, feed, now),
                                     PackedMessage(m, o, now), &msg.gone);
    msg.at = Now();
    // The message's line and its attach's, in one write.
    std::string lines = QueueLine(m, o);
    if (attaches) lines += "N T " + attach.dosPath + " " + attach.name + "\r\n";
    int lineGone = 0;
    attach.writes = disk.Append(o.pktdir + "/Q-" + feed.base, lines, &lineGone);
    msg.gone |= 2 * lineGone;
    written.push_back(msg);
    if (m.killSent) ++c.killSent;
    if (attaches) {
      attach.gone = 2 * lineGone;
      attach.at = Now();
      written.push_back(attach);
    }

    if (every(o.bundleEvery, step)) {
      Written b;
      b.kind = Kind::Bundle;
      b.token = dbridge::Token(Kind::Bundle, ++count(Kind::Bundle));
      b.feed = pickFeed(random);
      std::uniform_int_distribution<std::size_t> size(100, 1500);
      const std::string piece = "<<" + b.token + " feed " + std::to_string(b.feed + 1) + " " +
                                Filler(random, size(random)) + " " + b.token + ">>\r\n";
      b.size = piece.size();
      b.writes = disk.Append(o.quedir + "/N-" + o.feeds[b.feed].base, piece, &b.gone);
      b.at = Now();
      written.push_back(b);
    }
    auto generalQueue = [&](Written w, char type) {
      int gone = 0;
      w.writes = disk.Append(o.quedir + "/Q-" + o.feeds[w.feed].base,
                             std::string("N ") + type + " " + w.dosPath + " " + w.name + "\r\n",
                             &gone);
      w.gone = 2 * gone;
      w.at = Now();
      written.push_back(w);
    };
    if (every(o.requestEvery, step)) {
      const std::size_t f = pickFeed(random);
      std::snprintf(serialDir, sizeof serialDir, "R%06ld.PKT", count(Kind::Request) + 1);
      Written w = newFile(Kind::Request, f, "", serialDir);
      w.name = Upper(o.feeds[f].arcName) + ".PKT";
      generalQueue(w, 'R');
    }
    if (every(o.transferEvery, step)) {
      const std::size_t f = pickFeed(random);
      const long serial = count(Kind::Transfer) + 1;
      std::snprintf(serialDir, sizeof serialDir, "X%06ld", serial);
      generalQueue(newFile(Kind::Transfer, f, serialDir,
                           FileName(o, random, 'X', serial, transferNames, c)),
                   'T');
    }
    ++count(Kind::Message);

    int ms = pause(random);
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::ofstream manifest(o.manifest, std::ios::trunc);
  char head[96];
  std::snprintf(head, sizeof head, "# start %.6f seed %lu mode %s\n", startedAt, o.seed,
                o.careful ? "careful" : "careless");
  manifest << head;
  for (const Written& w : written) {
    char at[32];
    std::snprintf(at, sizeof at, "%.6f", w.at);
    manifest << dbridge::Info(w.kind).letter << ' ' << w.token << ' ' << (w.feed + 1) << ' '
             << w.writes << ' ' << w.gone << ' ' << at;
    switch (w.kind) {
      case Kind::Message:
        manifest << ' ' << w.number << ' ' << (w.killSent ? 1 : 0) << ' ' << w.size;
        break;
      case Kind::Bundle:
        manifest << ' ' << w.size;
        break;
      default:
        manifest << ' ' << w.name << ' ' << w.dosPath << ' ' << w.size << ' ' << w.hash;
        break;
    }
    manifest << '\n';
  }
  manifest.close();
  if (!manifest) Fail("cannot write the manifest " + o.manifest);

  std::printf(
      "writer (%s, hold up to %d ms): %ld messages (%ld kill-sent), %ld attaches, %ld bundle "
      "pieces, %ld AREAFIX requests, %ld file transfers for %zu feeds in %.1f s (seed %lu); %ld "
      "names repeated; %ld packets, queue files and bundles made; ",
      o.careful ? "careful" : "careless", o.holdMs, count(Kind::Message), c.killSent,
      count(Kind::Attach), count(Kind::Bundle), count(Kind::Request), count(Kind::Transfer),
      o.feeds.size(), seconds, o.seed, c.repeatedNames, c.filesMade);
  if (o.careful)
    std::printf("written again after the file went during the write: %ld; %ld files gone between "
                "open and write\n",
                c.rewrites, c.reopened);
  else
    std::printf("%ld writes into a file that had lost its name by the time they were done\n",
                c.wentAway);
  return 0;
}
