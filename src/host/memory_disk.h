// A disk in memory behind the NativeDisk interface, under the same DOS layer
// as the real ones: for tests and fuzzers that want many runs a second and
// nothing left behind. Its host paths look like DOS paths ("D:\TREE\X"):
// drive letters are its own (a path without one is on C:, a drive-relative
// "C:X" is taken from the root), "\" and "/" separate, "." and ".." are
// applied to the text, as Windows applies them. Names keep the case they
// were made in and compare exactly, as on POSIX, or without regard to case,
// as on Windows.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/disk.h"
#include "host/native_disk.h"

namespace kestrix::host {

class MemoryDisk : public NativeDisk {
 public:
  explicit MemoryDisk(bool ignoresCase = false);
  MemoryDisk(const MemoryDisk&) = delete;
  MemoryDisk& operator=(const MemoryDisk&) = delete;
  ~MemoryDisk() override;

  bool IgnoresCase() const override { return ignoresCase_; }
  bool NativeDrives() const override { return true; }
  char Separator() const override { return '\\'; }
  std::string Root(std::string_view path, std::size_t* used) const override;

  bool Probe(const std::string& path, bool follow, EntryKind* kind) override;
  int Stat(const std::string& path, EntryInfo* info) override;
  std::unique_ptr<HostListing> List(const std::string& dir) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Unlink(const std::string& path) override;
  int SyncDir(const std::string& dir) override;

  int Open(const std::string& path, OpenMode mode, FileHandle* file) override;
  // Alone while no other handle of this disk is open on the file.
  int OpenAlone(const std::string& path, FileHandle* file, bool* proven) override;
  int StillAlone(FileHandle file, bool* alone) override;
  int HoldAgain(FileHandle file, bool* alone) override { return StillAlone(file, alone); }
  int Lock(const std::string& path, FileHandle* file) override;
  int LockHeld(const std::string& path, bool* held) override;
  int Read(FileHandle file, void* buffer, std::size_t n, std::size_t* got) override;
  int Write(FileHandle file, const void* buffer, std::size_t n, std::size_t* put) override;
  int Seek(FileHandle file, std::int64_t position) override;
  int Length(FileHandle file, std::int64_t* length) override;
  int Truncate(FileHandle file, std::int64_t length) override;
  int Sync(FileHandle file) override;
  int Info(FileHandle file, EntryInfo* info) override;
  int Close(FileHandle file) override;

  // ---- setting the disk up and looking at it, by host path

  // Makes the directory and those above it.
  void AddDir(std::string_view path);
  // Makes or overwrites the file, and the directories above it.
  void AddFile(std::string_view path, std::string bytes);
  void SetReadOnly(std::string_view path, bool readOnly = true);
  // Takes the entry away with everything below it; false when it is not there.
  bool Remove(std::string_view path);
  // The bytes of a file, found in any case; null when there is none.
  const std::string* File(std::string_view path) const;
  // The names in a directory as stored, sorted.
  std::vector<std::string> Names(std::string_view dir) const;
  // Every file's bytes by its key.
  std::map<std::string, std::string> Files() const;
  // The key of a path: the drive, then the names in capitals with "\"
  // between them, "." and ".." applied ("C:\" for the root).
  static std::string Key(std::string_view path);

  // Every file that a rename put in place, by key with its bytes, and the
  // keys whose earlier, different bytes a rename replaced.
  std::vector<std::pair<std::string, std::string>> published;
  std::vector<std::string> replaced;

 private:
  struct Node;
  struct OpenFile;
  using NodePtr = std::shared_ptr<Node>;

  NodePtr* Child(Node& dir, std::string_view name, std::string* stored) const;
  // The entry a path names (null when none) and the directory that holds it
  // (null when that is missing; the root has none); *name is its last name.
  NodePtr Locate(std::string_view path, NodePtr* parent, std::string* name) const;
  NodePtr Make(std::string_view path, bool directory);
  NodePtr NewNode(bool directory);
  OpenFile* Find(FileHandle file);
  FileHandle Hand(NodePtr node, bool write);

  bool ignoresCase_;
  std::map<char, NodePtr> drives_;
  std::map<std::intptr_t, std::unique_ptr<OpenFile>> open_;
  std::intptr_t next_ = 3;
  std::uint64_t ids_ = 0;
  std::int64_t ticks_ = 0;  // stands in for the time of every change
};

// The DOS layer over a memory disk of its own.
class MemoryFileSystem : public DiskFileSystem {
 public:
  explicit MemoryFileSystem(bool ignoresCase = false, DriveMap drives = nullptr);

  void AddDir(std::string_view path) { disk.AddDir(path); }
  void AddFile(std::string_view path, std::string bytes) { disk.AddFile(path, std::move(bytes)); }
  const std::string* File(std::string_view path) const { return disk.File(path); }
  std::map<std::string, std::string> Files() const { return disk.Files(); }
  static std::string Key(std::string_view path) { return MemoryDisk::Key(path); }
  const std::vector<std::pair<std::string, std::string>>& Published() const {
    return disk.published;
  }
  const std::vector<std::string>& Replaced() const { return disk.replaced; }

  MemoryDisk& disk;
};

}  // namespace kestrix::host
