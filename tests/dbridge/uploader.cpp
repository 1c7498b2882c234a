// Plays the FTP server that receives each feed's uploads into the feed's own
// inbound directory (its FTPIN) while KESTRIX -I collects them, so that
// tests/dbridge/run can check what reached the system's inbound. Each feed
// has sessions, one after another, up to --sessions of them at once; a
// session opens the transfer log when it starts and keeps writing to that
// file until it ends, as vsftpd's session processes do, and makes one to
// six transfers with small gaps between them. A transfer is done as the
// server does it:
//
//   vsftpd    the file is opened (made when missing) under its own name, a
//             write lock taken on all of it (F_SETLK, F_WRLCK), cut back to
//             nothing unless it is a resume (REST), written in two to eight
//             pieces with pauses of a few milliseconds, unlocked and closed;
//   ProFTPD   (HiddenStores, one in five) the same into ".in.NAME.", renamed
//             to NAME once whole; left or deleted when cut off;
//
// and then its line goes to the transfer log in the xferlog format
// ("Fri Dec  5 05:02:34 2026 1 192.0.2.2 SIZE /in/NAME b _ i r feed2 ftp 0 *
// c"), the status 'i' for one cut off. One transfer in --abort-percent is
// cut off at a random byte; the upload is taken up again 0.1 to 3 s later,
// resumed where it stopped or sent again whole. A few uploads reuse a name this
// feed uploaded before and that has been collected since, or a name
// another feed uploads too (half the time one it is sending or has cut off
// at that moment). Every so often (--rotate-ms, 2500) the log is
// rotated as logrotate does it, keeping --rotations (8) old files: .7 to
// .8, ..., the log to .1, and a new empty log. Eight, so that a run slowed
// by a loaded machine does not fall whole files behind: a file deleted
// before any run read it is lost to every reader, which is a limit of the
// log and not what the harness is for.
//
// Every upload's content is its own and says what it is: a .PKT (a 58-byte
// packet header, a text body, the two closing zero bytes), an ArcMail bundle
// (a ZIP archive with one stored file), or, with --unknown-percent, a .TIC,
// whose format shows no end. The body starts "KXUPLOAD ID FEED F NAME N SIZE
// S" (S the size of the whole file) and ends with a line "HASH H", H the
// FNV-1a hash of the body before it; a cut file is short of S bytes and
// lacks its format's end.
//
// When the time is up no new upload starts; what is cut off is finished,
// and the uploader stops. Its manifest has one line an upload, "ID FEED NAME
// SIZE HASH TRANSFERS" (HASH the FNV-1a hash of the whole file,
// hexadecimal), for the uploads that were sent whole. Two things the
// uploader sees itself are counted and make the exit status 1: a file taken
// away from its name while the uploader still held its lock (the collector
// took it while it was written), and a cut-off file that is gone or changed
// when it is taken up again (the collector took it cut). Exit status 2: it
// could not do its work.
//
//   dbridge_uploader --feed N=DIR [--feed N=DIR ...] --xferlog FILE
//                    --manifest FILE [--seconds S] [--interval-ms MS]
//                    [--sessions N] [--abort-percent P] [--hidden-percent P]
//                    [--unknown-percent P] [--rotate-ms MS] [--rotations N]
//                    [--seed N]
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tool.h"

namespace {

using dbridge::Fail;
using dbridge::FailErrno;
using dbridge::OnSignal;
using dbridge::stopRequested;

using Clock = std::chrono::steady_clock;

std::uint64_t Fnv1a(const std::string& bytes, std::size_t n) {
  std::uint64_t h = 14695981039346656037ULL;
  for (std::size_t i = 0; i < n; ++i) {
    h ^= static_cast<unsigned char>(bytes[i]);
    h *= 1099511628211ULL;
  }
  return h;
}

std::string Hex64(std::uint64_t v) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%016" PRIx64, v);
  return buf;
}

std::uint32_t Crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFU;
  for (char ch : bytes) {
    crc ^= static_cast<unsigned char>(ch);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
  }
  return ~crc;
}

void PutLe(std::string& b, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

enum class Kind { Packet, Bundle, Unknown };

const char* const kWeekdays[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};

// One upload: its content, and how far it got.
struct Upload {
  long id = 0;
  int feed = 0;  // index into the feeds
  std::string name;
  Kind kind = Kind::Packet;
  std::string bytes;
  bool hidden = false;    // its last transfer went under the hidden name
  std::size_t have = 0;   // bytes on disk after a transfer cut off
  bool pending = false;   // cut off, to be taken up again
  bool inFlight = false;  // a transfer of it is going on
  bool whole = false;     // sent whole
  int transfers = 0;
  std::chrono::steady_clock::time_point again;  // cut off: taken up again from then on
};

// The body of an upload: who it is, filler, and its hash line. No NUL in it.
std::string Body(const Upload& u, std::size_t fileSize, std::size_t fillerBytes,
                 std::mt19937& random) {
  char head[128];
  std::snprintf(head, sizeof head, "KXUPLOAD %06ld FEED %d NAME %s SIZE %08zu\r", u.id, u.feed + 1,
                u.name.c_str(), fileSize);
  std::string b = head;
  std::uniform_int_distribution<int> letter('a', 'z');
  std::size_t line = 0;
  while (b.size() < std::strlen(head) + fillerBytes) {
    char start[24];
    std::snprintf(start, sizeof start, "L%05zu ", ++line);
    b += start;
    for (int i = 0; i < 60; ++i) b.push_back(static_cast<char>(letter(random)));
    b.push_back('\r');
  }
  b += "HASH " + Hex64(Fnv1a(b, b.size())) + "\r";
  return b;
}

// A type 2 packet's 58-byte header, of no system in particular but this
// test's (no two zero bytes can end a cut file of more than 59 bytes: the
// body holds no NUL).
std::string PacketHeader(int feed) {
  std::string h(58, '\0');
  const int words[] = {1, 5 + feed, 2026, 11, 25, 5, 2, 34, 0, 2, 234, 234};
  for (std::size_t i = 0; i < std::size(words); ++i) {
    h[2 * i] = static_cast<char>(words[i] & 0xFF);
    h[2 * i + 1] = static_cast<char>((words[i] >> 8) & 0xFF);
  }
  h[24] = static_cast<char>(0xFE);
  h[34] = 1;
  h[36] = 1;
  return h;
}

// A ZIP archive of one stored file holding the body, as an ArcMail bundle is.
std::string Zip(const std::string& body) {
  const std::string inner = "UPLOAD.TXT";
  const std::uint32_t crc = Crc32(body);
  const auto size = static_cast<std::uint32_t>(body.size());
  std::string local = std::string("PK\x03\x04", 4);
  PutLe(local, 10, 2);  // version needed
  PutLe(local, 0, 2);   // flags
  PutLe(local, 0, 2);   // stored
  PutLe(local, 0x2821, 2);
  PutLe(local, 0x5B79, 2);
  PutLe(local, crc, 4);
  PutLe(local, size, 4);
  PutLe(local, size, 4);
  PutLe(local, static_cast<std::uint32_t>(inner.size()), 2);
  PutLe(local, 0, 2);
  local += inner;
  std::string central = std::string("PK\x01\x02", 4);
  PutLe(central, 20, 2);  // made by
  PutLe(central, 10, 2);
  PutLe(central, 0, 2);
  PutLe(central, 0, 2);
  PutLe(central, 0x2821, 2);
  PutLe(central, 0x5B79, 2);
  PutLe(central, crc, 4);
  PutLe(central, size, 4);
  PutLe(central, size, 4);
  PutLe(central, static_cast<std::uint32_t>(inner.size()), 2);
  PutLe(central, 0, 2);  // extra
  PutLe(central, 0, 2);  // comment
  PutLe(central, 0, 2);  // disk
  PutLe(central, 0, 2);  // internal attributes
  PutLe(central, 0, 4);  // external attributes
  PutLe(central, 0, 4);  // offset of the local header
  central += inner;
  std::string end = std::string("PK\x05\x06", 4);
  PutLe(end, 0, 2);
  PutLe(end, 0, 2);
  PutLe(end, 1, 2);
  PutLe(end, 1, 2);
  PutLe(end, static_cast<std::uint32_t>(central.size()), 4);
  PutLe(end, static_cast<std::uint32_t>(local.size() + body.size()), 4);
  PutLe(end, 0, 2);
  return local + body + central + end;
}

void MakeContent(Upload& u, std::mt19937& random) {
  // Mostly small, now and then a larger one.
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<std::size_t> small(0, 4000), large(20000, 120000);
  const std::size_t filler = percent(random) < 90 ? small(random) : large(random);
  // The body's length does not depend on the size it names (eight digits).
  std::mt19937 copy = random;
  const std::size_t bodySize = Body(u, 0, filler, copy).size();
  std::size_t size = bodySize;
  if (u.kind == Kind::Packet) size = 58 + bodySize + 2;
  if (u.kind == Kind::Bundle) size = Zip(std::string(bodySize, 'x')).size();
  const std::string body = Body(u, size, filler, random);
  if (u.kind == Kind::Packet) u.bytes = PacketHeader(u.feed) + body + std::string(2, '\0');
  if (u.kind == Kind::Bundle) u.bytes = Zip(body);
  if (u.kind == Kind::Unknown) u.bytes = body;
  if (u.bytes.size() != size) Fail("the content of " + u.name + " is not the size it names");
}

struct Options {
  std::vector<std::string> feeds;  // by feed, from 0
  std::string xferlog, manifest;
  double seconds = 30;
  int intervalMs = 20;
  int sessions = 2;
  int abortPercent = 10;
  int hiddenPercent = 20;
  int unknownPercent = 0;
  int rotateMs = 2500;
  int rotations = 8;  // rotated files kept
  unsigned long seed = 0;
  bool seeded = false;
};

struct Counts {
  long uploads = 0, transfers = 0, aborted = 0, resumed = 0, sentAgain = 0, hidden = 0;
  long hiddenDeleted = 0, reusedNames = 0, sharedNames = 0, rotations = 0, sessions = 0;
  long takenWhileLocked = 0, cutGone = 0, lockRetries = 0, foundThere = 0;
  long bytes = 0;
  std::map<Kind, long> byKind;
};

// A transfer under way: the file, and the pieces still to write.
struct Transfer {
  Upload* upload = nullptr;
  std::string path;  // what is written: the final name, or the hidden one
  int fd = -1;
  bool hidden = false;
  std::size_t from = 0, to = 0;  // bytes [from, to) are sent
  std::deque<std::size_t> cuts;  // where each piece ends
  std::size_t written = 0;       // up to where it is written
  Clock::time_point started;
  bool again = false;  // a cut-off one taken up again
};

struct Session {
  int feed = 0;
  int log = -1;  // the transfer log as it was when the session began
  int transfersLeft = 0;
  std::unique_ptr<Transfer> transfer;
  Clock::time_point due;
  bool open = false;
};

class Uploader {
 public:
  explicit Uploader(const Options& o)
      : o_(o), random_(static_cast<std::mt19937::result_type>(o.seed)), names_(o.feeds.size()) {}

  int Run() {
    for (std::size_t f = 0; f < o_.feeds.size(); ++f)
      for (int s = 0; s < o_.sessions; ++s) {
        Session session;
        session.feed = static_cast<int>(f);
        session.due = Clock::now() + Ms(Between(0, 100));
        sessions_.push_back(std::move(session));
      }
    MakeLog();
    const auto start = Clock::now();
    deadline_ = start + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(o_.seconds));
    nextRotation_ = start + Ms(Between(o_.rotateMs / 2, o_.rotateMs * 3 / 2));
    for (;;) {
      if (stopRequested) deadline_ = std::min(deadline_, Clock::now());
      if (Stopping() && Finished()) break;
      // The earliest of the sessions' next steps, and the rotation.
      Session* next = nullptr;
      for (Session& s : sessions_)
        if ((s.open || !Stopping() || AnyPendingFor(s.feed)) && (!next || s.due < next->due))
          next = &s;
      const bool rotate = o_.rotateMs > 0 && !Stopping() && (!next || nextRotation_ < next->due);
      if (!rotate && !next) Fail("nothing left to do, and not finished");
      const Clock::time_point when = rotate ? nextRotation_ : next->due;
      std::this_thread::sleep_until(when);
      if (rotate) {
        Rotate();
        nextRotation_ = Clock::now() + Ms(Between(o_.rotateMs / 2, o_.rotateMs * 3 / 2));
        continue;
      }
      Step(*next);
    }
    for (Session& s : sessions_)
      if (s.open) EndSession(s);
    // What the server left under a hidden name goes, as ProFTPD's own
    // clean-up does.
    for (const auto& u : uploads_) unlink(HiddenPath(*u).c_str());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    WriteManifest();
    std::printf(
        "uploader: %ld uploads (%ld packets, %ld bundles, %ld of no format) for %zu feeds in "
        "%.1f s (seed %lu), %ld transfers in %ld sessions, %.1f MB; %ld cut off, %ld resumed, "
        "%ld sent again whole; %ld under a hidden name (%ld of them deleted when cut off); %ld "
        "names reused, %ld names of another feed; the log rotated %ld times; %ld found "
        "already there, %ld lock retries; %ld taken away while locked, %ld cut off and gone before "
        "they "
        "were taken up again\n",
        c_.uploads, c_.byKind[Kind::Packet], c_.byKind[Kind::Bundle], c_.byKind[Kind::Unknown],
        o_.feeds.size(), seconds, o_.seed, c_.transfers, c_.sessions,
        static_cast<double>(c_.bytes) / 1e6, c_.aborted, c_.resumed, c_.sentAgain, c_.hidden,
        c_.hiddenDeleted, c_.reusedNames, c_.sharedNames, c_.rotations, c_.foundThere,
        c_.lockRetries, c_.takenWhileLocked, c_.cutGone);
    return c_.takenWhileLocked > 0 || c_.cutGone > 0 ? 1 : 0;
  }

 private:
  static Clock::duration Ms(int ms) { return std::chrono::milliseconds(ms); }

  int Between(int low, int high) {
    if (high <= low) return low;
    return std::uniform_int_distribution<int>(low, high)(random_);
  }
  bool Chance(int percent) { return Between(0, 99) < percent; }

  bool Stopping() const { return Clock::now() >= deadline_; }

  bool AnyPendingFor(int feed) const {
    return std::any_of(uploads_.begin(), uploads_.end(), [&](const auto& u) {
      return u->feed == feed && (u->pending || u->inFlight);
    });
  }

  bool Finished() const {
    if (std::any_of(sessions_.begin(), sessions_.end(),
                    [](const Session& s) { return s.transfer != nullptr; }))
      return false;
    return std::none_of(uploads_.begin(), uploads_.end(),
                        [](const auto& u) { return u->pending || u->inFlight; });
  }

  std::string FinalPath(const Upload& u) const {
    return o_.feeds[static_cast<std::size_t>(u.feed)] + "/" + u.name;
  }
  std::string HiddenPath(const Upload& u) const {
    return o_.feeds[static_cast<std::size_t>(u.feed)] + "/.in." + u.name + ".";
  }

  void MakeLog() {
    int fd = open(o_.xferlog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0640);
    if (fd < 0) FailErrno("create", o_.xferlog);
    close(fd);
  }

  // As logrotate does, with "create": the older ones move up, the log
  // becomes .1, and a new empty log takes its name. Sessions that began
  // before go on writing to the file they opened.
  void Rotate() {
    for (int n = o_.rotations - 1; n >= 1; --n) {
      const std::string from = o_.xferlog + "." + std::to_string(n);
      const std::string to = o_.xferlog + "." + std::to_string(n + 1);
      if (rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT) FailErrno("rename", from);
    }
    if (rename(o_.xferlog.c_str(), (o_.xferlog + ".1").c_str()) != 0)
      FailErrno("rename", o_.xferlog);
    MakeLog();
    ++c_.rotations;
  }

  void Step(Session& s) {
    if (!s.open) {
      if (Stopping() && !AnyPendingFor(s.feed)) {
        s.due = Clock::now() + Ms(1000);
        return;
      }
      s.log = open(o_.xferlog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0640);
      if (s.log < 0) FailErrno("open", o_.xferlog);
      s.open = true;
      s.transfersLeft = Between(1, 6);
      ++c_.sessions;
      s.due = Clock::now() + Ms(Between(0, 10));
      return;
    }
    if (!s.transfer) {
      if (s.transfersLeft == 0 || !Begin(s)) {
        EndSession(s);
        return;
      }
      s.due = Clock::now();
      return;
    }
    Transfer& t = *s.transfer;
    if (!t.cuts.empty()) {
      WritePiece(t);
      s.due = Clock::now() + Ms(Between(1, 15));
      return;
    }
    End(s);
    --s.transfersLeft;
    s.due = Clock::now() + Ms(Between(0, o_.intervalMs * 2));
  }

  void EndSession(Session& s) {
    if (s.log >= 0) close(s.log);
    s.log = -1;
    s.open = false;
    s.due = Clock::now() + Ms(Between(0, 200));
  }

  // A name this feed has in use: on disk, cut off, or being sent.
  bool NameBusy(int feed, const std::string& name) const {
    for (const auto& u : uploads_)
      if (u->feed == feed && u->name == name && (u->pending || u->inFlight)) return true;
    struct stat st {};
    return lstat((o_.feeds[static_cast<std::size_t>(feed)] + "/" + name).c_str(), &st) == 0 ||
           lstat((o_.feeds[static_cast<std::size_t>(feed)] + "/.in." + name + ".").c_str(), &st) ==
               0;
  }

  Kind KindOf(const std::string& name) const {
    const std::string ext = name.substr(name.find('.') + 1);
    if (ext == "PKT") return Kind::Packet;
    if (ext == "TIC") return Kind::Unknown;
    return Kind::Bundle;
  }

  // The next transfer of the session: a cut-off upload of its feed taken up
  // again, or (while the time lasts) a new one. False when there is none.
  bool Begin(Session& s) {
    Upload* u = nullptr;
    std::vector<Upload*> cut;
    for (const auto& p : uploads_)
      if (p->feed == s.feed && p->pending && !p->inFlight && p->again <= Clock::now())
        cut.push_back(p.get());
    if (!cut.empty() && (Stopping() || Chance(40))) {
      u = cut[static_cast<std::size_t>(Between(0, static_cast<int>(cut.size()) - 1))];
    } else if (!Stopping()) {
      u = NewUpload(s.feed);
    }
    if (!u) return false;

    auto t = std::make_unique<Transfer>();
    t->upload = u;
    t->again = u->pending;
    t->started = Clock::now();
    // Sent again under a hidden name, or a new one so; a cut-off direct
    // upload is resumed where it stopped half the time.
    // One cut off under its hidden name is sent again so.
    // A client asks the size before it resumes (SIZE, then REST): a file
    // gone or changed meanwhile is sent again whole.
    bool resume = u->pending && !u->hidden && Chance(50);
    if (u->pending && !u->hidden) {
      struct stat st {};
      if (lstat(FinalPath(*u).c_str(), &st) != 0 ||
          static_cast<std::size_t>(st.st_size) != u->have) {
        ++c_.cutGone;
        std::fprintf(
            stderr, "dbridge_uploader: %s (upload %ld), cut off at %zu bytes, is gone or changed\n",
            FinalPath(*u).c_str(), u->id, u->have);
        resume = false;
      }
    }
    t->hidden = (u->pending && u->hidden) || (!resume && Chance(o_.hiddenPercent));
    t->path = t->hidden ? HiddenPath(*u) : FinalPath(*u);
    t->from = resume ? u->have : 0;
    t->written = t->from;
    if (u->pending) (resume ? c_.resumed : c_.sentAgain)++;
    if (t->hidden) ++c_.hidden;
    const std::size_t size = u->bytes.size();
    t->to = size;
    if (!Stopping() && Chance(o_.abortPercent) && size - t->from > 1)
      t->to = t->from + static_cast<std::size_t>(Between(1, static_cast<int>(size - t->from) - 1));
    const int pieces = std::min<int>(Between(2, 8), static_cast<int>(t->to - t->from));
    for (int i = 1; i < pieces; ++i)
      t->cuts.push_back(t->from + (t->to - t->from) * static_cast<std::size_t>(i) /
                                      static_cast<std::size_t>(pieces));
    t->cuts.push_back(t->to);

    if (!t->again && !t->hidden) {
      struct stat st {};
      if (lstat(t->path.c_str(), &st) == 0) ++c_.foundThere;  // not cleared by the collector
    }
    // vsftpd: opened (made when missing) without cutting it, locked, and
    // cut back only once locked, unless it is resumed. HiddenStores: a
    // hidden name of its own, nobody else's to wait for.
    t->fd = open(t->path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (t->fd < 0) FailErrno("create", t->path);
    if (!t->hidden) {
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      while (fcntl(t->fd, F_SETLK, &lock) != 0) {
        if (errno != EAGAIN && errno != EACCES) FailErrno("lock", t->path);
        ++c_.lockRetries;
        std::this_thread::sleep_for(Ms(1));
      }
    }
    if (t->from == 0 && ftruncate(t->fd, 0) != 0) FailErrno("truncate", t->path);
    u->inFlight = true;
    u->pending = false;
    u->hidden = t->hidden;
    ++u->transfers;
    ++c_.transfers;
    s.transfer = std::move(t);
    return true;
  }

  Upload* NewUpload(int feed) {
    auto u = std::make_unique<Upload>();
    u->id = ++c_.uploads;
    u->feed = feed;
    // A name of this feed whose upload has been collected, or one another
    // feed uses; else a new one.
    std::vector<std::string> candidates;
    const int pick = Between(0, 99);
    if (pick < 5) {
      for (const std::string& n : names_[static_cast<std::size_t>(feed)])
        if (!NameBusy(feed, n)) candidates.push_back(n);
      if (!candidates.empty()) ++c_.reusedNames;
    } else if (pick < 10) {
      // Half the time one that another feed is sending or has cut off now.
      if (Chance(50))
        for (const auto& other : uploads_)
          if (other->feed != feed && (other->pending || other->inFlight) &&
              !NameBusy(feed, other->name))
            candidates.push_back(other->name);
      if (candidates.empty())
        for (std::size_t f = 0; f < names_.size(); ++f)
          if (static_cast<int>(f) != feed)
            for (const std::string& n : names_[f])
              if (!NameBusy(feed, n)) candidates.push_back(n);
      if (!candidates.empty()) ++c_.sharedNames;
    }
    if (!candidates.empty()) {
      // Among the latest names, so that some are still pending elsewhere.
      const std::size_t from = candidates.size() > 40 ? candidates.size() - 40 : 0;
      u->name = candidates[static_cast<std::size_t>(
          Between(static_cast<int>(from), static_cast<int>(candidates.size()) - 1))];
      u->kind = KindOf(u->name);
    } else {
      const int k = Between(0, 99);
      u->kind = k < o_.unknownPercent        ? Kind::Unknown
                : k < o_.unknownPercent + 30 ? Kind::Bundle
                                             : Kind::Packet;
      char base[32];
      std::snprintf(base, sizeof base, "K%d%06lX", feed + 1, u->id & 0xFFFFFF);
      u->name = base;
      if (u->kind == Kind::Packet) u->name += ".PKT";
      if (u->kind == Kind::Unknown) u->name += ".TIC";
      if (u->kind == Kind::Bundle)
        u->name += std::string(".") + kWeekdays[Between(0, 6)] + std::to_string(Between(0, 9));
      names_[static_cast<std::size_t>(feed)].push_back(u->name);
    }
    ++c_.byKind[u->kind];
    MakeContent(*u, random_);
    uploads_.push_back(std::move(u));
    return uploads_.back().get();
  }

  void WritePiece(Transfer& t) {
    const std::size_t start = t.written, end = t.cuts.front();
    t.cuts.pop_front();
    const ssize_t put =
        pwrite(t.fd, t.upload->bytes.data() + start, end - start, static_cast<off_t>(start));
    if (put < 0 || static_cast<std::size_t>(put) != end - start) FailErrno("write", t.path);
    c_.bytes += put;
    t.written = end;
  }

  // Whether the open file is still the one at its name.
  static bool StillThere(int fd, const std::string& path) {
    struct stat mine {
    }, named{};
    if (fstat(fd, &mine) != 0 || mine.st_nlink == 0) return false;
    if (stat(path.c_str(), &named) != 0) return false;
    return named.st_dev == mine.st_dev && named.st_ino == mine.st_ino;
  }

  void End(Session& s) {
    Transfer& t = *s.transfer;
    Upload& u = *t.upload;
    const bool whole = t.to == u.bytes.size();
    if (!t.hidden && !StillThere(t.fd, t.path)) {
      ++c_.takenWhileLocked;
      std::fprintf(stderr,
                   "dbridge_uploader: %s (upload %ld) was taken away while it was written\n",
                   t.path.c_str(), u.id);
    }
    if (!t.hidden) {
      struct flock lock {};
      lock.l_type = F_UNLCK;
      lock.l_whence = SEEK_SET;
      if (fcntl(t.fd, F_SETLK, &lock) != 0) FailErrno("unlock", t.path);
    }
    if (close(t.fd) != 0) FailErrno("close", t.path);
    if (t.hidden && whole && rename(t.path.c_str(), FinalPath(u).c_str()) != 0)
      FailErrno("rename", t.path);
    if (t.hidden && !whole && Chance(50)) {
      // DeleteAbortedStores: the cut temporary goes.
      if (unlink(t.path.c_str()) != 0) FailErrno("unlink", t.path);
      ++c_.hiddenDeleted;
    }
    // The transfer's line, once the file is closed, as vsftpd logs it.
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char date[64];
    std::strftime(date, sizeof date, "%a %b %e %H:%M:%S %Y", &tm);
    const long secs = static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - t.started).count());
    char line[512];
    std::snprintf(line, sizeof line, "%s %ld 192.0.2.%d %zu /in/%s b _ i r feed%d ftp 0 * %c\n",
                  date, secs + 1, u.feed + 1, t.to - t.from, u.name.c_str(), u.feed + 1,
                  whole ? 'c' : 'i');
    const std::size_t n = std::strlen(line);
    if (write(s.log, line, n) != static_cast<ssize_t>(n)) FailErrno("write", o_.xferlog);
    u.inFlight = false;
    if (whole) {
      u.whole = true;
    } else {
      u.pending = true;
      u.have = t.to;
      // The client comes back after a while: often longer than the
      // collector lets an upload settle.
      u.again = Clock::now() + Ms(Between(100, 3000));
      ++c_.aborted;
    }
    s.transfer.reset();
  }

  void WriteManifest() {
    std::ofstream out(o_.manifest, std::ios::trunc);
    for (const auto& u : uploads_)
      if (u->whole)
        out << u->id << ' ' << (u->feed + 1) << ' ' << u->name << ' ' << u->bytes.size() << ' '
            << Hex64(Fnv1a(u->bytes, u->bytes.size())) << ' ' << u->transfers << '\n';
    out.close();
    if (!out) Fail("cannot write the manifest " + o_.manifest);
  }

  const Options& o_;
  std::mt19937 random_;
  std::vector<std::vector<std::string>> names_;  // by feed, the names made for it
  std::vector<std::unique_ptr<Upload>> uploads_;
  std::vector<Session> sessions_;
  Clock::time_point deadline_, nextRotation_;
  Counts c_;
};

Options ParseOptions(int argc, char** argv) {
  Options o;
  auto value = [&](int& i) { return dbridge::Value(argc, argv, &i); };
  auto number = [&](int& i) { return dbridge::Number(argc, argv, &i); };
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--feed") {
      std::string v = value(i);
      std::size_t eq = v.find('=');
      const int n = eq == std::string::npos ? 0 : std::atoi(v.substr(0, eq).c_str());
      if (n < 1 || n > 9) Fail("--feed N=DIR (N from 1 to 9), not " + v);
      if (o.feeds.size() < static_cast<std::size_t>(n)) o.feeds.resize(static_cast<std::size_t>(n));
      o.feeds[static_cast<std::size_t>(n - 1)] = v.substr(eq + 1);
    } else if (a == "--xferlog") {
      o.xferlog = value(i);
    } else if (a == "--manifest") {
      o.manifest = value(i);
    } else if (a == "--seconds") {
      o.seconds = number(i);
    } else if (a == "--interval-ms") {
      o.intervalMs = static_cast<int>(number(i));
    } else if (a == "--sessions") {
      o.sessions = std::max(1, static_cast<int>(number(i)));
    } else if (a == "--abort-percent") {
      o.abortPercent = static_cast<int>(number(i));
    } else if (a == "--hidden-percent") {
      o.hiddenPercent = static_cast<int>(number(i));
    } else if (a == "--unknown-percent") {
      o.unknownPercent = std::min(70, static_cast<int>(number(i)));
    } else if (a == "--rotate-ms") {
      o.rotateMs = static_cast<int>(number(i));
    } else if (a == "--rotations") {
      o.rotations = std::max(1, static_cast<int>(number(i)));
    } else if (a == "--seed") {
      o.seed = static_cast<unsigned long>(number(i));
      o.seeded = true;
    } else {
      Fail("unknown option " + a);
    }
  }
  if (o.feeds.empty() || o.xferlog.empty() || o.manifest.empty())
    Fail("needs --feed, --xferlog and --manifest");
  for (std::size_t f = 0; f < o.feeds.size(); ++f)
    if (o.feeds[f].empty()) Fail("no --feed " + std::to_string(f + 1));
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  dbridge::toolName = "dbridge_uploader";
  Options o = ParseOptions(argc, argv);
  if (!o.seeded) o.seed = static_cast<unsigned long>(std::time(nullptr));
  signal(SIGTERM, OnSignal);
  signal(SIGINT, OnSignal);
  return Uploader(o).Run();
}
