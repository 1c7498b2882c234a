// Plays D'Bridge queueing netmail for its FTP feeds while KESTRIX runs, so
// that tests/dbridge/run can check what each feed got. Every few
// milliseconds it queues one new message for a feed picked at random, in the
// order D'Bridge does it:
//
//   1. the stored message NNN.MSG in the netmail directory (the next number
//      up, a 190-byte header and its text, which carries a token of its own);
//   2. the packed message appended to the feed's packet PKTDIR/N-base, in one
//      write that puts the message and a new end mark over the old end mark
//      (a packet that is not there is made with its 58-byte header);
//   3. its line appended to the feed's packet queue file PKTDIR/Q-base, in
//      one write (the file is made when it is not there).
//
// It stops after a time or a number of messages and writes a manifest: one
// line a message, "TOKEN NUMBER FEED KILL SIZE" (the feed counted from 1 in
// the order of the --feed options, KILL 1 for kill-sent, SIZE the bytes of
// its .MSG file).
//
//   dbridge_writer --netdir DIR --pktdir DIR --own ZONE:NET/NODE.POINT
//                  --feed BASE=ZONE:NET/NODE.POINT [--feed ...]
//                  --manifest FILE [--seconds S] [--count N]
//                  [--interval-ms MS] [--jitter-ms MS] [--kill-percent P]
//                  [--seed N]
//
// A new packet or queue file appears whole: it is written under a name of
// its own and linked to its real name, so no reader ever finds it empty.
// A reader can take a file away between the writer's open and its write;
// the writer then looks again, and if the file it wrote to was taken away
// around its write, it writes the message or line again into the file that
// is there now, so that nothing the writer queued is lost on its side. Those
// writes again are counted and shown, as they may give a message twice.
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
};

struct Options {
  std::string netdir, pktdir, manifest;
  Address own;
  std::vector<Feed> feeds;
  double seconds = 0;
  long count = 0;
  int intervalMs = 5;
  int jitterMs = 3;
  int killPercent = 50;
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

// One message queued for a feed.
struct Message {
  long serial;  // counted from 1; its token is made from it
  int number;   // NNN of NNN.MSG
  std::size_t feed;
  bool killSent;
  std::string token;
  std::string subject;
  std::string text;  // kludge lines and body, CR line ends, no NUL
  int writes = 1;    // how often it was written into its packet
};

const char kFromName[] = "Kim Larsen";
const char kToName[] = "Feed Sysop";

// Attribute bits of a stored message.
constexpr int kPrivate = 0x0001;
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
  PutWord(b, 186, kPrivate | kLocal | (m.killSent ? kKillSent : 0));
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
  AppendWord(b, kPrivate);  // of the stored bits only these travel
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
  long messages = 0, killSent = 0;
  long packetsMade = 0, queueFilesMade = 0;
  long packetRewrites = 0, lineRewrites = 0;  // written again: the file went during the write
  long reopened = 0;                          // taken away between open and write
};

// Step 2: the packed message onto the end of the packet. The number of
// times it was written: more than once when the file lost its name during
// the write, and a reader may then find it twice.
int AppendToPacket(const std::string& path, const std::string& header, const std::string& packed,
                   const std::string& scratch, Counts& c) {
  const std::string tail = packed + std::string(2, '\0');
  for (int writes = 1;; ++writes) {
    int fd = open(path.c_str(), O_RDWR);
    if (fd < 0) {
      if (errno != ENOENT) FailErrno("open", path);
      if (CreateWhole(path, header + tail, scratch)) {
        ++c.packetsMade;
        return writes;
      }
      --writes;
      continue;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) FailErrno("fstat", path);
    if (!StillThere(fd, path)) {
      close(fd);
      ++c.reopened;
      --writes;
      continue;
    }
    char end[2] = {1, 1};
    if (st.st_size < 60 || pread(fd, end, 2, st.st_size - 2) != 2 || end[0] != 0 || end[1] != 0)
      Fail("the packet " + path + " does not end in its end mark (" + std::to_string(st.st_size) +
           " bytes): who wrote it?");
    WriteAll(fd, tail, st.st_size - 2, path);
    bool kept = StillThere(fd, path);
    if (close(fd) != 0) FailErrno("close", path);
    if (kept) return writes;
    ++c.packetRewrites;
  }
}

// Step 3: the line onto the end of the packet queue file.
void AppendLine(const std::string& path, const std::string& line, const std::string& scratch,
                Counts& c) {
  for (;;) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    if (fd < 0) {
      if (errno != ENOENT) FailErrno("open", path);
      if (CreateWhole(path, line, scratch)) {
        ++c.queueFilesMade;
        return;
      }
      continue;
    }
    if (!StillThere(fd, path)) {
      close(fd);
      ++c.reopened;
      continue;
    }
    WriteAll(fd, line, -1, path);
    bool kept = StillThere(fd, path);
    if (close(fd) != 0) FailErrno("close", path);
    if (kept) return;
    ++c.lineRewrites;
  }
}

// Step 1: the stored message, under a number no message has; the number
// taken is returned.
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
    } else if (a == "--manifest") {
      o.manifest = value(i);
    } else if (a == "--own") {
      o.own = ParseAddress(value(i));
      haveOwn = true;
    } else if (a == "--feed") {
      std::string v = value(i);
      std::size_t eq = v.find('=');
      if (eq == std::string::npos || eq == 0) Fail("--feed BASE=ADDRESS, not " + v);
      o.feeds.push_back({v.substr(0, eq), ParseAddress(v.substr(eq + 1))});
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
    } else if (a == "--seed") {
      o.seed = static_cast<unsigned long>(number(i));
      o.seeded = true;
    } else {
      Fail("unknown option " + a);
    }
  }
  if (o.netdir.empty() || o.pktdir.empty() || o.manifest.empty() || !haveOwn || o.feeds.empty())
    Fail("needs --netdir, --pktdir, --manifest, --own and at least one --feed");
  if (o.seconds <= 0 && o.count <= 0) Fail("needs --seconds or --count");
  if (o.jitterMs > o.intervalMs) o.jitterMs = o.intervalMs;
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  dbridge::toolName = "dbridge_writer";
  Options o = ParseOptions(argc, argv);
  if (!o.seeded) o.seed = static_cast<unsigned long>(std::time(nullptr));
  std::mt19937 random(static_cast<std::mt19937::result_type>(o.seed));
  signal(SIGTERM, OnSignal);
  signal(SIGINT, OnSignal);

  const std::string scratch = o.pktdir + "/DBWRITER.NEW";
  std::vector<Message> written;
  Counts c;
  int nextNumber = HighestNumber(o.netdir) + 1;
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(o.seconds));
  std::uniform_int_distribution<std::size_t> pickFeed(0, o.feeds.size() - 1);
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<int> pause(o.intervalMs - o.jitterMs, o.intervalMs + o.jitterMs);

  while (!stopRequested) {
    if (o.count > 0 && c.messages >= o.count) break;
    if (o.seconds > 0 && std::chrono::steady_clock::now() >= deadline) break;
    if (nextNumber > 32767) break;  // D'Bridge has no number beyond it

    std::time_t t = std::time(nullptr);
    std::tm now{};
    localtime_r(&t, &now);
    Message m;
    m.serial = c.messages + 1;
    m.feed = pickFeed(random);
    m.killSent = percent(random) < o.killPercent;
    char token[32];
    std::snprintf(token, sizeof token, "KXTOKEN-%06ld", m.serial);
    m.token = token;
    const Feed& feed = o.feeds[m.feed];
    m.subject = "Queued by the writer, " + std::to_string(m.serial);
    m.number = 0;  // StoreMessage gives it
    // The token in the text is what finds the message in a packet.
    m.text =
        "\x01INTL " + AddressText(feed.address, false) + " " + AddressText(o.own, false) + "\r";
    if (feed.address.point) m.text += "\x01TOPT " + std::to_string(feed.address.point) + "\r";
    const unsigned long serial =
        (o.seed * 100003UL + static_cast<unsigned long>(m.serial)) & 0xFFFFFFFFUL;
    char msgid[64];
    std::snprintf(msgid, sizeof msgid, "\x01MSGID: %s %08lx\r", AddressText(o.own, false).c_str(),
                  serial);
    m.text += msgid;
    m.text += "Hello,\r\rthis is " + m.token + ", queued for " + AddressText(feed.address, true) +
              (m.killSent ? " (kill-sent)" : "") + ".\r\r--- dbridge_writer\r";

    nextNumber = StoreMessage(o, nextNumber, m, now) + 1;
    m.writes = AppendToPacket(o.pktdir + "/N-" + feed.base, PacketHeader(o, feed, now),
                              PackedMessage(m, o, now), scratch, c);
    AppendLine(o.pktdir + "/Q-" + feed.base, QueueLine(m, o), scratch, c);
    written.push_back(m);
    ++c.messages;
    if (m.killSent) ++c.killSent;

    int ms = pause(random);
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::ofstream manifest(o.manifest, std::ios::trunc);
  for (const Message& m : written) {
    const std::size_t size = 190 + m.text.size() + 1;  // as StoredMessage makes it
    manifest << m.token << ' ' << m.number << ' ' << (m.feed + 1) << ' ' << (m.killSent ? 1 : 0)
             << ' ' << size << ' ' << m.writes << '\n';
  }
  manifest.close();
  if (!manifest) Fail("cannot write the manifest " + o.manifest);

  std::printf(
      "writer: %ld messages (%ld kill-sent) for %zu feeds in %.1f s (seed %lu); %ld packets and "
      "%ld queue files made; written again after the file went during the write: %ld messages, "
      "%ld lines; %ld files gone between open and write\n",
      c.messages, c.killSent, o.feeds.size(), seconds, o.seed, c.packetsMade, c.queueFilesMade,
      c.packetRewrites, c.lineRewrites, c.reopened);
  return 0;
}
