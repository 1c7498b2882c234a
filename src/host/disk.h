// The DOS file system the program sees, over the host's own file system or
// any other NativeDisk; and the other real parts of the host: console,
// clock, the program's own path.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/host.h"
#include "host/native_disk.h"

namespace kestrix::host {

// Maps a drive letter (A to Z, in capitals) to the host directory that stands
// for it. With no value, the drive does not exist on POSIX; on Windows it is
// the machine's own drive of that letter.
using DriveMap = std::function<std::optional<std::string>(char letter)>;

// Drive X: is the directory named by KESTRIX_DRIVE_X, where it is set.
DriveMap EnvironmentDriveMap();

// The DOS rules over a NativeDisk: DOS path text to host paths, names in
// any case, the refusals DOS makes, wildcard listings.
class DiskFileSystem : public FileSystem {
 public:
  // The machine's own file system.
  explicit DiskFileSystem(DriveMap drives);
  DiskFileSystem(std::unique_ptr<NativeDisk> disk, DriveMap drives);
  // A disk that outlives this file system.
  DiskFileSystem(NativeDisk& disk, DriveMap drives);
  DiskFileSystem(const DiskFileSystem&) = delete;
  DiskFileSystem& operator=(const DiskFileSystem&) = delete;
  ~DiskFileSystem() override;

  int Open(const std::string& path, OpenMode mode, FileHandle* file) override;
  int Read(FileHandle file, void* buffer, std::size_t n, std::size_t* got) override;
  int Write(FileHandle file, const void* buffer, std::size_t n, std::size_t* put) override;
  int Seek(FileHandle file, std::int64_t position) override;
  int Length(FileHandle file, std::int64_t* length) override;
  int Truncate(FileHandle file, std::int64_t length) override;
  int Sync(FileHandle file) override;
  int Info(FileHandle file, EntryInfo* info) override;
  int Close(FileHandle file) override;
  // What the host moves itself, the rest through the buffer.
  int CopyData(FileHandle from, FileHandle to, std::int64_t max, Copied* copied) override;
  int DataAhead(FileHandle file, std::int64_t* at, std::int64_t* data, std::int64_t* end) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Delete(const std::string& path) override;
  int RenameNew(const std::string& from, const std::string& to) override;
  int StoredName(const std::string& path, std::string* name) override;
  int OpenAlone(const std::string& path, FileHandle* file, bool* proven) override;
  int StillAlone(FileHandle file, bool* alone) override;
  int LetIn(FileHandle file) override;
  int HoldAgain(FileHandle file, bool* alone) override;
  bool Removable(const std::string& path, const EntryInfo& info) override;
  int SyncDir(const std::string& directory) override;
  int Stat(const std::string& path, EntryInfo* info) override;
  int Examine(const std::string& path, Examined* examined) override;
  int Lock(const std::string& path, FileHandle* file) override;
  int LockHeld(const std::string& path, bool* held) override;
  std::unique_ptr<DirSearch> Find(const std::string& pattern) override;
  int Survey(const std::string& directory, std::unique_ptr<DirSearch>* entries) override;
  int PrepareFlush(const std::string& directory) override;
  int CreateUnnamed(const std::string& path, FileHandle* file) override;
  int LinkUnnamed(FileHandle file, const std::string& path) override;
  int Flush(const std::vector<std::string>& files, const std::vector<std::string>& directories,
            std::string* failed) override;

  // Maps DOS path text to a host path. Every directory on the way must exist
  // (else DOS_PATH_NOT_FOUND); the last name is the existing entry of that
  // name in any case, or, when there is none, the name as written with
  // *exists false. Empty text names nothing (DOS_FILE_NOT_FOUND).
  int Resolve(std::string_view dosPath, std::string* hostPath, bool* exists);

  const LookupStats& Stats() const { return stats_; }
  // How the flushes of this file system went: whole file systems at once,
  // and files or directories one by one.
  struct FlushStats {
    std::uint64_t whole = 0;
    std::uint64_t single = 0;
  };
  const FlushStats& Flushes() const { return flushes_; }
  NativeDisk& Disk() { return disk_; }

 private:
  struct Split;
  struct Resolved;
  struct Forms;
  // The host path a look-up of `dosPath` asks first, found without asking
  // the disk; false when there is none to ask (the names the host keeps
  // tell the name is not there).
  bool Guess(std::string_view dosPath, std::string* host);
  // Anything done with a file after it is opened: what it was looked at as
  // then is no longer what it is.
  void Used(FileHandle file);
  int SplitPath(std::string_view dos, Split* out) const;
  int Resolve(std::string_view dosPath, Resolved* out);
  static std::string DirKey(const Split& split);
  int ResolveByName(const Split& split, Resolved* out);
  // Finds `name` in the directory whose names follow `prefix`: as written,
  // in capitals, in small letters, and only then in any case.
  bool FindComponent(const std::string& prefix, std::string_view name, Resolved* found);
  bool KindOf(const Resolved& entry, bool follow, EntryKind* kind);
  // What the entry is without following a link, and where it is no link
  // what a stat tells, from the look-up's own probe where it made one.
  bool Look(Resolved& entry);
  std::string DirText(const std::string& prefix) const;
  class Surveyor;
  // How the DOS name of the entry `stored` in the directory `dosDir` (at
  // the host directory whose names follow `prefix`) stands.
  Reach Judge(const std::string& dosDir, const std::string& prefix, const std::string& stored,
              std::string* alike);

  std::unique_ptr<NativeDisk> owned_;
  NativeDisk& disk_;
  DriveMap drives_;
  LookupStats stats_;
  // The host directory (as the text a name follows) of each directory part
  // of DOS path text resolved so far, by where it starts and its parts as
  // written. Directories do not come and go while a run is busy; one that
  // has gone is looked up anew.
  std::unordered_map<std::string, std::string> dirs_;
  // By directory (as the text a name follows): which form of a name, as
  // written (0), in capitals (1) or in small letters (2), found one last.
  std::unordered_map<std::string, int> style_;
  // A handle on each file system that a batch writes to, by its device, for
  // the one flush of each; kept for the file system's life.
  std::unordered_map<std::uint64_t, FileHandle> whole_;
  // By directory key: its file system's device, and its host path.
  struct Prepared {
    std::uint64_t device = 0;
    std::string host;
  };
  std::unordered_map<std::string, Prepared> prepared_;
  FlushStats flushes_;
  // The file opened last, and what it was as it was opened, until anything
  // else is done with it.
  struct Opened {
    FileHandle file;
    EntryInfo info;
  };
  Opened opened_;
  // The files opened for writing and not closed yet, by handle: their DOS
  // key and where they were opened.
  struct Writing {
    std::string key, host;
  };
  std::unordered_map<std::intptr_t, Writing> writing_;
  // A host path a probe just found to hold nothing: the look-up that
  // follows does not ask it again.
  std::string missing_;
};

// The console of this process: standard output.
std::unique_ptr<Console> MakeConsole();
#ifndef _WIN32
// A console writing to `fd`. When journalStream (as systemd sets
// JOURNAL_STREAM, "device:inode") names that very descriptor's file, the
// journal reads it, and each line starts with its priority ("<4>").
std::unique_ptr<Console> MakeConsole(int fd, const char* journalStream);
#endif
// The local clock.
std::unique_ptr<Clock> MakeClock();
// The full path of the running program, or empty text when it is unknown.
std::string ProgramPath();

}  // namespace kestrix::host
