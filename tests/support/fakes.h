// Stand-ins for the host: a clock that stands still, a console that keeps
// what it is given, and a file system that fails where a test tells it to.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/host.h"

namespace kestrix::testing {

// A clock that stands still, or moves on by `step` hundredths of a second at
// every reading so that names made from it change; past midnight the date
// and the weekday move on too.
class FixedClock : public host::Clock {
 public:
  explicit FixedClock(host::DateTime start = {1996, 4, 6, 6, 21, 4, 0, 0}) : now(start) {}
  host::DateTime Now() override;
  // A wait passes at once; it is counted, and the clock moves on by it.
  void Sleep(int milliseconds) override;
  std::int64_t UnixNs() override { return unixNs; }
  host::DateTime now;
  // The disk's time: an hour after the clock was made, so that the files a
  // test makes have stood long enough to be taken, and not yet a day.
  std::int64_t unixNs = AnHourFromNow();
  static std::int64_t AnHourFromNow();
  int step = 0;
  int sleeps = 0;
  bool stopped = false;  // a wait does not move it either, as a stopped VM clock
};

// Keeps console text as written, each line ended by "\n".
class CaptureConsole : public host::Console {
 public:
  int Write(std::string_view cp437) override;
  int EndLine() override;
  void Beep() override { ++beeps; }
  void Priority(int level) override {
    if (lineStart_) level_ = level;
  }

  std::string text;
  bool marked = false;  // each line that has text starts with its priority, "<4>"
  int beeps = 0;
  int failWith = 0;     // the DOS error a failing write gives
  int failWrites = -1;  // how many writes fail from now on; -1: all, once failWith is set

 private:
  bool lineStart_ = true;
  int level_ = 6;
};

// The file-system operations a fault can be aimed at.
enum class FsOp {
  Open,
  Read,
  Write,
  Seek,
  Length,
  Truncate,
  Sync,
  Info,
  Close,
  Rename,
  Delete,
  SyncDir,
  Stat,
  Find,
  Lock,
  PrepareFlush,
  CreateUnnamed,
  LinkUnnamed,
  Flush,  // the group flush, once for all the files and directories it is given
  CopyData,
  Examine,
  LockHeld,
  OpenAlone,
  StillAlone,
  DataAhead,
  Survey,
};

// Passes every call on to another file system, counting calls per operation;
// the Nth call of a chosen operation can fail with a DOS error, or (for a
// write) store fewer bytes than it was given, as a full disk does.
class FaultFileSystem : public host::FileSystem {
 public:
  explicit FaultFileSystem(host::FileSystem& inner) : inner_(inner) {}

  struct Fault {
    FsOp op;
    int nth = 1;    // 1 for the first call of that operation
    int error = 0;  // the DOS error to give; 0 with shortBy for a short write
    std::size_t shortBy = 0;
    std::string pathPart;  // only calls on a path (or a file opened by a path) holding this
    int seen = 0;          // calls that have counted towards nth so far
    int times = 1;         // calls it fails from the nth on; -1: every one, until disarmed
    int fired = 0;
  };
  // The Nth call of op (whose path holds pathPart, if given) fails with error.
  static Fault Failing(FsOp op, int nth, int error, std::string pathPart = std::string()) {
    return Fault{op, nth, error, 0, std::move(pathPart), 0};
  }
  // The Nth write stores `by` bytes fewer than it was given.
  static Fault ShortWrite(int nth, std::size_t by, std::string pathPart = std::string()) {
    return Fault{FsOp::Write, nth, 0, by, std::move(pathPart), 0};
  }
  // Every call of op from the nth on fails, in this run and the runs after,
  // until Disarm: a disk that stays broken.
  static Fault Lasting(FsOp op, int error, std::string pathPart = std::string(), int nth = 1) {
    Fault f{op, nth, error, 0, std::move(pathPart), 0};
    f.times = -1;
    return f;
  }
  void Arm(Fault fault) { faults_.push_back(std::move(fault)); }
  void Disarm() { faults_.clear(); }
  int Calls(FsOp op) const;
  static std::string RealName(const std::string& path);
  int Hits() const { return hits_; }
  // Called before every call is passed on, with its operation and path (for
  // calls on an open file, the path it was opened by).
  std::function<void(FsOp, const std::string&)> before;
  // Unnamed files are refused, as on a host that cannot make them: the
  // named temporaries are used instead.
  bool refuseUnnamed = false;
  // Files opened through this file system and not closed yet.
  int OpenFiles() const { return open_; }

  int Open(const std::string& path, host::OpenMode mode, host::FileHandle* file) override;
  int Read(host::FileHandle file, void* buffer, std::size_t n, std::size_t* got) override;
  int Write(host::FileHandle file, const void* buffer, std::size_t n, std::size_t* put) override;
  int Seek(host::FileHandle file, std::int64_t position) override;
  int Length(host::FileHandle file, std::int64_t* length) override;
  int Truncate(host::FileHandle file, std::int64_t length) override;
  int Sync(host::FileHandle file) override;
  int Info(host::FileHandle file, host::EntryInfo* info) override;
  int Close(host::FileHandle file) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Delete(const std::string& path) override;
  // Met as a Rename, by the name it is to get; DOS_FILE_EXISTS is a fault
  // it can be given, as when another file comes under that name first.
  // A fault aimed at a file meets its name aside (".NAME.del") too.
  int RenameNew(const std::string& from, const std::string& to) override;
  // Met by the path; DOS_SHARING_VIOLATION stands for another program
  // holding the file open.
  int OpenAlone(const std::string& path, host::FileHandle* file, bool* proven) override;
  int StillAlone(host::FileHandle file, bool* alone) override;
  int LetIn(host::FileHandle file) override;
  int HoldAgain(host::FileHandle file, bool* alone) override;
  // A look at names only, met as a Stat.
  int StoredName(const std::string& path, std::string* name) override;
  int SyncDir(const std::string& directory) override;
  int Stat(const std::string& path, host::EntryInfo* info) override;
  int Examine(const std::string& path, host::Examined* examined) override;
  int LockHeld(const std::string& path, bool* held) override;
  int Lock(const std::string& path, host::FileHandle* file) override;
  std::unique_ptr<host::DirSearch> Find(const std::string& pattern) override;
  int Survey(const std::string& directory, std::unique_ptr<host::DirSearch>* entries) override;
  bool Removable(const std::string& path, const host::EntryInfo& info) override {
    if (!refuseRemoval.empty() && path.find(refuseRemoval) != std::string::npos) return false;
    return inner_.Removable(path, info);
  }
  // Files whose path holds this are said not to be removable, as where
  // their directory may not be written.
  std::string refuseRemoval;
  // Files whose path holds this may only be read, as a file of another
  // user's that this one may read and not write.
  std::string readOnlyFor;
  int PrepareFlush(const std::string& directory) override;
  // An unnamed file counts as opened by the name it is to get. An open that
  // is armed to fail next on that name refuses its creation as well (without
  // counting it), as a directory that takes no new file refuses both.
  int CreateUnnamed(const std::string& path, host::FileHandle* file) override;
  int LinkUnnamed(host::FileHandle file, const std::string& path) override;
  // A fault aimed at a path meets the flush when any of its files or
  // directories holds the part; the flush then fails under that path.
  int Flush(const std::vector<std::string>& files, const std::vector<std::string>& directories,
            std::string* failed) override;

  // Counted by the file copied into. A copy that a read or write fault is
  // aimed at (or that `before` watches) goes through this file system's own
  // Read and Write, so that the fault meets it; any other goes through the
  // inner file system's own copy. A fault aimed at CopyData fails it whole
  // (as a write), or with shortBy copies that many bytes fewer and reports
  // the disk full.
  int CopyData(host::FileHandle from, host::FileHandle to, std::int64_t max,
               host::Copied* copied) override;
  // Met by the file it looks into.
  int DataAhead(host::FileHandle file, std::int64_t* at, std::int64_t* data,
                std::int64_t* end) override;

 private:
  // Whether a fault of op on that path is armed and not spent.
  bool Pending(FsOp op, const std::string& path) const;
  // Counts the call; the fault it meets, if any.
  const Fault* Meet(FsOp op, const std::string& path = std::string());
  const Fault* Meet(FsOp op, host::FileHandle file) { return Meet(op, paths_[file.value]); }

  host::FileSystem& inner_;
  std::vector<Fault> faults_;
  std::map<FsOp, int> calls_;
  int hits_ = 0;
  int open_ = 0;
  std::map<std::intptr_t, std::string> paths_;  // of the files open now
};

}  // namespace kestrix::testing
