/*
 * Lets a test steer time, console output and file errors from inside one process. A call on the
 * fault file system goes first to Meet, which counts it, runs the test's `before` hook and picks
 * the armed fault that applies; without one the call goes on to the inner file system. Calls on an
 * open file carry only a handle, so the methods that open files record the path in paths_ and
 * Close removes it, which lets a fault aimed at a path meet reads and writes too. The clock moves
 * only through Now, which Sleep borrows, and the console's two output methods draw on one shared
 * allowance of failures.
 */
#include "support/fakes.h"

#include "host/single_search.h"

#include "toolkit/strings.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace kestrix::testing {

namespace {

// Expects a month from 1 to 12. The century rule counts: February has 29 days in 1996 and 2000 but
// 28 in 1900.
int DaysIn(int month, int year) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[(month - 1) % 12];
}

// Each return stops the carry as soon as a field has not overflowed. From 31 December 1996 the day
// becomes 32, then 1, the month 13, then 1, and the year 1997.
void NextDay(host::DateTime& d) {
  d.weekday = (d.weekday + 1) % 7;
  if (++d.day <= DaysIn(d.month, d.year)) return;
  d.day = 1;
  if (++d.month <= 12) return;
  d.month = 1;
  ++d.year;
}

}  // namespace

// Returns the time before the step is added, so the first reading is the start time itself. At
// 23:59:59.99 with a step of 5, t is 8640004; one day of 8640000 is taken off, the date moves on,
// and the next reading is 00:00:00.04.
host::DateTime FixedClock::Now() {
  host::DateTime reading = now;
  const int day = 24 * 60 * 60 * 100;
  int t = ((now.hour * 60 + now.minute) * 60 + now.second) * 100 + now.hundredths + step;
  // A loop, not a single test, because a long Sleep can pass more than one midnight.
  for (; t >= day; t -= day) NextDay(now);
  now.hundredths = t % 100;
  now.second = t / 100 % 60;
  now.minute = t / 6000 % 60;
  now.hour = t / 360000;
  return reading;
}

namespace {
// A negative allowance is never counted down and so lasts; a positive one shrinks with each
// failure, so 2 fails two calls and lets the third through. While failWith is 0 nothing is used
// up.
bool Fails(int failWith, int* failWrites) {
  if (!failWith || *failWrites == 0) return false;
  if (*failWrites > 0) --*failWrites;
  return true;
}
}  // namespace

// A failing write leaves the text and the line state as they were. An empty write does not begin
// the line, so the priority mark waits for the first real text.
int CaptureConsole::Write(std::string_view cp437) {
  if (Fails(failWith, &failWrites)) return failWith;
  if (marked && lineStart_ && !cp437.empty()) text += "<" + std::to_string(level_) + ">";
  if (!cp437.empty()) lineStart_ = false;
  text += cp437;
  return 0;
}

int CaptureConsole::EndLine() {
  if (Fails(failWith, &failWrites)) return failWith;
  text += '\n';
  lineStart_ = true;
  // A priority holds for one line. Priority is ignored once a line has text, so it has to be set
  // before the line's first write.
  level_ = 6;
  return 0;
}

// Looks up with find because operator[] would insert an entry, which a const method cannot do.
int FaultFileSystem::Calls(FsOp op) const {
  auto it = calls_.find(op);
  return it == calls_.end() ? 0 : it->second;
}

// Read once, when a clock is made; neither Now nor Sleep moves unixNs afterwards.
std::int64_t FixedClock::AnHourFromNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             (std::chrono::system_clock::now() + std::chrono::hours(1)).time_since_epoch())
      .count();
}

// Lends the wait to Now as its step, in hundredths, so that midnight is handled in one place: 55
// ms move the clock by 5, and anything under 10 ms by nothing. The wait is counted even when the
// clock is stopped.
void FixedClock::Sleep(int milliseconds) {
  ++sleeps;
  if (stopped) return;
  int saved = step;
  step = milliseconds / 10;
  Now();
  step = saved;
}

// A file taken aside, ".NAME.del", is still the file NAME to a fault aimed
// at it: its removal is the deletion of the aside name.
std::string FaultFileSystem::RealName(const std::string& path) {
  // Without a separator find_last_of gives npos, and adding 1 wraps it to 0, so the whole path is
  // the name.
  const std::size_t cut = path.find_last_of("\\/") + 1;
  const std::string name = path.substr(cut);
  // Six characters is the shortest form: the dot, one character of name and ".del".
  if (name.size() < 6 || name[0] != '.' || name.compare(name.size() - 4, 4, ".del") != 0)
    return path;
  // Drops the leading dot and the last four characters: ".A.PKT.del" has 10, so 5 are kept from
  // the second on, "A.PKT".
  return path.substr(0, cut) + name.substr(1, name.size() - 5);
}

// The hook runs before the faults are looked at, so one it arms can still meet this very call. The
// pointer returned leads into faults_ and is good only until Arm or Disarm changes that list.
const FaultFileSystem::Fault* FaultFileSystem::Meet(FsOp op, const std::string& path) {
  ++calls_[op];
  if (before) before(op, path);
  // Every armed fault counts the call; the first whose turn it is fires.
  const Fault* hit = nullptr;
  for (Fault& f : faults_) {
    if (f.op != op) continue;
    // DOS names compare in any case: the host may store them in small letters.
    if (!f.pathPart.empty() && Upper(RealName(path)).find(Upper(f.pathPart)) == std::string::npos &&
        Upper(path).find(Upper(f.pathPart)) == std::string::npos)
      continue;
    // The increment stands first so that the call is counted whatever the rest decides. With nth 3
    // and times 2, calls 3 and 4 fail. A fault whose turn comes while another fires is not spent
    // and can fire on a later call.
    if (++f.seen >= f.nth && (f.times < 0 || f.fired < f.times) && !hit) {
      hit = &f;
      ++f.fired;
    }
  }
  if (hit) {
    ++hits_;
    return hit;
  }
  return nullptr;
}

int FaultFileSystem::Open(const std::string& path, host::OpenMode mode, host::FileHandle* file) {
  if (const Fault* f = Meet(FsOp::Open, path)) return f->error;
  // Checked after Meet, so a refused open still counts as a call.
  if (mode != host::OpenMode::Read && !readOnlyFor.empty() &&
      path.find(readOnlyFor) != std::string::npos)
    return host::DOS_ACCESS_DENIED;
  int err = inner_.Open(path, mode, file);
  if (err == 0) {
    ++open_;
    // Recorded only after success, when the handle has a value to file the path under.
    paths_[file->value] = path;
  }
  return err;
}

int FaultFileSystem::Read(host::FileHandle file, void* buffer, std::size_t n, std::size_t* got) {
  if (const Fault* f = Meet(FsOp::Read, file)) {
    *got = 0;
    return f->error;
  }
  return inner_.Read(file, buffer, n, got);
}

int FaultFileSystem::Write(host::FileHandle file, const void* buffer, std::size_t n,
                           std::size_t* put) {
  // A fault with an error stores nothing; one without is a short write.
  if (const Fault* f = Meet(FsOp::Write, file)) {
    if (f->error) {
      *put = 0;
      return f->error;
    }
    // The test keeps the unsigned subtraction from wrapping: 512 bytes with shortBy 100 store 412,
    // and 50 bytes store none. The result is that of the inner write, so the caller learns of the
    // loss from *put.
    std::size_t keep = n > f->shortBy ? n - f->shortBy : 0;
    return inner_.Write(file, buffer, keep, put);
  }
  return inner_.Write(file, buffer, n, put);
}

int FaultFileSystem::Seek(host::FileHandle file, std::int64_t position) {
  if (const Fault* f = Meet(FsOp::Seek, file)) return f->error;
  return inner_.Seek(file, position);
}

int FaultFileSystem::Length(host::FileHandle file, std::int64_t* length) {
  if (const Fault* f = Meet(FsOp::Length, file)) return f->error;
  return inner_.Length(file, length);
}

int FaultFileSystem::Truncate(host::FileHandle file, std::int64_t length) {
  if (const Fault* f = Meet(FsOp::Truncate, file)) return f->error;
  return inner_.Truncate(file, length);
}

int FaultFileSystem::Sync(host::FileHandle file) {
  if (const Fault* f = Meet(FsOp::Sync, file)) return f->error;
  return inner_.Sync(file);
}

int FaultFileSystem::Info(host::FileHandle file, host::EntryInfo* info) {
  if (const Fault* f = Meet(FsOp::Info, file)) return f->error;
  return inner_.Info(file, info);
}

int FaultFileSystem::Close(host::FileHandle file) {
  --open_;
  // Must come before the path is erased, since Meet finds the path by the handle.
  const Fault* f = Meet(FsOp::Close, file);
  paths_.erase(file.value);
  int err = inner_.Close(file);  // the handle is gone either way, as on a real close
  return f ? f->error : err;
}

int FaultFileSystem::Rename(const std::string& from, const std::string& to) {
  // Matched by the new name only; a fault aimed at the old name does not meet it.
  if (const Fault* f = Meet(FsOp::Rename, to)) return f->error;
  return inner_.Rename(from, to);
}

int FaultFileSystem::Delete(const std::string& path) {
  if (const Fault* f = Meet(FsOp::Delete, path)) return f->error;
  return inner_.Delete(path);
}

int FaultFileSystem::RenameNew(const std::string& from, const std::string& to) {
  // Shares its count with Rename, so a fault with nth 2 fires on the second call of either kind.
  if (const Fault* f = Meet(FsOp::Rename, to)) return f->error;
  return inner_.RenameNew(from, to);
}

int FaultFileSystem::OpenAlone(const std::string& path, host::FileHandle* file, bool* proven) {
  *proven = false;
  if (const Fault* f = Meet(FsOp::OpenAlone, path)) return f->error;
  int err = inner_.OpenAlone(path, file, proven);
  if (err == host::DOS_OK) {
    ++open_;
    paths_[file->value] = path;
  }
  return err;
}

int FaultFileSystem::StoredName(const std::string& path, std::string* name) {
  // Uses up turns of a Stat fault, so nth has to allow for these calls too.
  if (const Fault* f = Meet(FsOp::Stat, path)) return f->error;
  return inner_.StoredName(path, name);
}

int FaultFileSystem::StillAlone(host::FileHandle file, bool* alone) {
  *alone = false;
  if (const Fault* f = Meet(FsOp::StillAlone, file)) return f->error;
  return inner_.StillAlone(file, alone);
}

// Met as StillAlone: each is a look at whether the file is alone.
int FaultFileSystem::LetIn(host::FileHandle file) {
  if (const Fault* f = Meet(FsOp::StillAlone, file)) return f->error;
  return inner_.LetIn(file);
}

int FaultFileSystem::HoldAgain(host::FileHandle file, bool* alone) {
  *alone = false;
  if (const Fault* f = Meet(FsOp::StillAlone, file)) return f->error;
  return inner_.HoldAgain(file, alone);
}

int FaultFileSystem::SyncDir(const std::string& directory) {
  if (const Fault* f = Meet(FsOp::SyncDir, directory)) return f->error;
  return inner_.SyncDir(directory);
}

int FaultFileSystem::Stat(const std::string& path, host::EntryInfo* info) {
  if (const Fault* f = Meet(FsOp::Stat, path)) return f->error;
  return inner_.Stat(path, info);
}

int FaultFileSystem::Examine(const std::string& path, host::Examined* examined) {
  if (const Fault* f = Meet(FsOp::Examine, path)) return f->error;
  return inner_.Examine(path, examined);
}

int FaultFileSystem::LockHeld(const std::string& path, bool* held) {
  if (const Fault* f = Meet(FsOp::LockHeld, path)) return f->error;
  return inner_.LockHeld(path, held);
}

int FaultFileSystem::Lock(const std::string& path, host::FileHandle* file) {
  if (const Fault* f = Meet(FsOp::Lock, path)) return f->error;
  int err = inner_.Lock(path, file);
  if (err == 0) {
    // A lock counts as an open file until it is closed through Close.
    ++open_;
    paths_[file->value] = path;
  }
  return err;
}

int FaultFileSystem::PrepareFlush(const std::string& directory) {
  if (const Fault* f = Meet(FsOp::PrepareFlush, directory)) return f->error;
  return inner_.PrepareFlush(directory);
}

int FaultFileSystem::CreateUnnamed(const std::string& path, host::FileHandle* file) {
  *file = host::FileHandle{};
  if (const Fault* f = Meet(FsOp::CreateUnnamed, path)) return f->error;
  if (refuseUnnamed) return host::DOS_ACCESS_DENIED;
  // Asks whether the next Open of this name would fail, hence seen + 1. Neither seen nor fired is
  // changed, so the named open tried afterwards still meets the fault.
  for (const Fault& f : faults_)
    if (f.op == FsOp::Open && (f.pathPart.empty() || path.find(f.pathPart) != std::string::npos) &&
        f.seen + 1 >= f.nth && (f.times < 0 || f.fired < f.times))
      return f.error;
  int err = inner_.CreateUnnamed(path, file);
  if (err == 0) {
    ++open_;
    paths_[file->value] = path;
  }
  return err;
}

int FaultFileSystem::LinkUnnamed(host::FileHandle file, const std::string& path) {
  if (const Fault* f = Meet(FsOp::LinkUnnamed, path)) return f->error;
  int err = inner_.LinkUnnamed(file, path);
  // The handle was counted when it was created; only its path changes, so later faults are matched
  // against the linked name.
  if (err == 0) paths_[file.value] = path;
  return err;
}

int FaultFileSystem::Flush(const std::vector<std::string>& files,
                           const std::vector<std::string>& directories, std::string* failed) {
  // The call is counted once, under the first path that an armed fault of
  // the flush aims at (or its first path).
  std::string aimed = !files.empty()         ? files.front()
                      : !directories.empty() ? directories.front()
                                             : "";
  for (const Fault& f : faults_) {
    if (f.op != FsOp::Flush || f.pathPart.empty()) continue;
    for (const auto* list : {&files, &directories})
      for (const std::string& p : *list)
        if (p.find(f.pathPart) != std::string::npos) aimed = p;
  }
  if (const Fault* f = Meet(FsOp::Flush, aimed)) {
    *failed = aimed;
    return f->error;
  }
  return inner_.Flush(files, directories, failed);
}

std::unique_ptr<host::DirSearch> FaultFileSystem::Find(const std::string& pattern) {
  // Find has no error to return, so the call is only counted and shown to the hook.
  Meet(FsOp::Find, pattern);
  return inner_.Find(pattern);
}

int FaultFileSystem::Survey(const std::string& directory,
                            std::unique_ptr<host::DirSearch>* entries) {
  // Even a failed survey hands over a search object, so the caller's pointer is not left null.
  if (const Fault* f = Meet(FsOp::Survey, directory)) {
    *entries = std::make_unique<host::SingleSearch>(std::nullopt);
    return f->error;
  }
  return inner_.Survey(directory, entries);
}

int FaultFileSystem::CopyData(host::FileHandle from, host::FileHandle to, std::int64_t max,
                              host::Copied* copied) {
  if (const Fault* f = Meet(FsOp::CopyData, to)) {
    if (f->error) {
      *copied = host::Copied{};
      return f->error;
    }
    const auto by = static_cast<std::int64_t>(f->shortBy);
    // Named with its class to reach the base version, which copies through this object's own
    // calls. With max 1000 and shortBy 100 it copies at most 900 bytes; a shortBy of max or more
    // copies none.
    int err = host::FileSystem::CopyData(from, to, max > by ? max - by : 0, copied);
    if (err == 0) copied->full = true;
    return err;
  }
  // A copy that a read or write fault is aimed at, or that a test watches
  // call by call, goes through Read and Write here (the host's own
  // fallback), where the fault meets it; every other copy goes through the
  // host's own copy (the kernel's), as in production.
  // So does one that a fault of the calls that pass over a hole is aimed at.
  const std::string& in = paths_[from.value];
  const std::string& out = paths_[to.value];
  // Pending only asks and counts nothing, so the fault keeps its turns for the calls the fallback
  // then makes.
  if (before || Pending(FsOp::Read, in) || Pending(FsOp::Write, out) ||
      Pending(FsOp::DataAhead, in) || Pending(FsOp::DataAhead, out) || Pending(FsOp::Seek, in) ||
      Pending(FsOp::Seek, out) || Pending(FsOp::Length, out) || Pending(FsOp::Truncate, out))
    return host::FileSystem::CopyData(from, to, max, copied);
  return inner_.CopyData(from, to, max, copied);
}

int FaultFileSystem::DataAhead(host::FileHandle file, std::int64_t* at, std::int64_t* data,
                               std::int64_t* end) {
  if (const Fault* f = Meet(FsOp::DataAhead, file)) return f->error;
  return inner_.DataAhead(file, at, data, end);
}

// Leaves nth out of account: a fault set for the fifth read is pending from the start, or the copy
// would bypass Read and that call would never come.
bool FaultFileSystem::Pending(FsOp op, const std::string& path) const {
  for (const Fault& f : faults_)
    if (f.op == op && (f.pathPart.empty() || path.find(f.pathPart) != std::string::npos) &&
        (f.times < 0 || f.fired < f.times))
      return true;
  return false;
}

}  // namespace kestrix::testing
