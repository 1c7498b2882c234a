// The host's own file system behind the FileSystem interface, and the other
// real parts of the host: console, clock, the program's own path.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/host.h"

namespace kestrix::host {

// Maps a drive letter (A to Z, in capitals) to the host directory that stands
// for it. With no value, the drive does not exist on POSIX; on Windows it is
// the machine's own drive of that letter.
using DriveMap = std::function<std::optional<std::string>(char letter)>;

// Drive X: is the directory named by KESTRIX_DRIVE_X, where it is set.
DriveMap EnvironmentDriveMap();

// How names were looked up, so that the cost of a look-up can be seen.
struct LookupStats {
  std::uint64_t probes = 0;  // one stat of one candidate name
  std::uint64_t scans = 0;   // one read of a whole directory
};

// What the look-ups of one file system remember (POSIX only).
struct LookupCache;

class DiskFileSystem : public FileSystem {
 public:
  explicit DiskFileSystem(DriveMap drives) : drives_(std::move(drives)) {}

  int Open(const std::string& path, OpenMode mode, FileHandle* file) override;
  int Read(FileHandle file, void* buffer, std::size_t n, std::size_t* got) override;
  int Write(FileHandle file, const void* buffer, std::size_t n, std::size_t* put) override;
  int Seek(FileHandle file, std::int64_t position) override;
  int Length(FileHandle file, std::int64_t* length) override;
  int Truncate(FileHandle file, std::int64_t length) override;
  int Sync(FileHandle file) override;
  int Info(FileHandle file, EntryInfo* info) override;
  int Close(FileHandle file) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Delete(const std::string& path) override;
  int SyncDir(const std::string& directory) override;
  int Stat(const std::string& path, EntryInfo* info) override;
  int Lock(const std::string& path, FileHandle* file) override;
  std::unique_ptr<DirSearch> Find(const std::string& pattern) override;

  // Maps DOS path text to a host path. Every directory on the way must exist
  // (else DOS_PATH_NOT_FOUND); the last name is the existing entry of that
  // name in any case, or, when there is none, the name as written with
  // *exists false. Empty text names nothing (DOS_FILE_NOT_FOUND).
  int Resolve(std::string_view dosPath, std::string* hostPath, bool* exists);

  const LookupStats& Stats() const { return stats_; }

 private:
  // Finds `name` in the host directory `dir` regardless of case: as written,
  // in capitals, in small letters, and only then among the directory's
  // mixed-case names, read once and kept up to date where the host reports
  // changes, else read each time.
  bool FindComponent(const std::string& dir, std::string_view name, std::string* found);

  DriveMap drives_;
  LookupStats stats_;
  // Made by the first look-up that needs it; kept for the file system's life.
  std::shared_ptr<LookupCache> cache_;
};

// The console of this process: standard output.
std::unique_ptr<Console> MakeConsole();
// The local clock.
std::unique_ptr<Clock> MakeClock();
// The full path of the running program, or empty text when it is unknown.
std::string ProgramPath();

}  // namespace kestrix::host
