// A tree of files for a test, on the machine's own disk or on a disk in
// memory, behind one interface: drive C: is the tree's folder "c", and
// entries are made and looked at behind the file system's back, as another
// program would. A test written against World runs on either.
#pragma once

#include <memory>
#include <string>

#include "host/disk.h"
#include "host/memory_disk.h"
#include "support/scratch.h"

namespace kestrix::testing {

class World {
 public:
  virtual ~World() = default;
  virtual host::DiskFileSystem& Fs() = 0;
  // Another file system on the same disk, with no drive mapped.
  virtual std::unique_ptr<host::DiskFileSystem> Unmapped() = 0;
  // The host path of a name below the tree, such as "c/db/x".
  virtual std::string Host(const std::string& relative) const = 0;
  // Makes the file and the directories above it.
  virtual void Write(const std::string& relative, const std::string& bytes) = 0;
  virtual void MakeDir(const std::string& relative) = 0;
  virtual void MakeReadOnly(const std::string& relative) = 0;
  virtual void Remove(const std::string& relative) = 0;  // with all below it
  // A file's bytes by its name as the disk compares names, or "<missing>".
  virtual std::string Read(const std::string& relative) = 0;
  // The names in a directory as stored, sorted, with spaces between them.
  virtual std::string List(const std::string& relative) const = 0;
  // A drive letter that is neither mapped nor there.
  virtual char AbsentDrive() const = 0;
  // Whether a rename may replace a file that is open.
  virtual bool ReplacesOpenFiles() const { return true; }
};

// A scratch directory on the machine's own disk.
class DiskWorld : public World {
 public:
  DiskWorld();
  host::DiskFileSystem& Fs() override { return fs_; }
  std::unique_ptr<host::DiskFileSystem> Unmapped() override;
  std::string Host(const std::string& relative) const override;
  void Write(const std::string& relative, const std::string& bytes) override;
  void MakeDir(const std::string& relative) override;
  void MakeReadOnly(const std::string& relative) override;
  void Remove(const std::string& relative) override;
  std::string Read(const std::string& relative) override;
  std::string List(const std::string& relative) const override;
  char AbsentDrive() const override;
#ifdef _WIN32
  // Windows will not, even for a file shared for deletion.
  bool ReplacesOpenFiles() const override {
    return false;
  }
#endif

 private:
  ScratchDir dir_;
  host::DiskFileSystem fs_;
};

// A tree at D:\tree on a memory disk, whose names compare exactly or
// without regard to case.
class MemoryWorld : public World {
 public:
  explicit MemoryWorld(bool ignoresCase = false);
  host::DiskFileSystem& Fs() override { return fs_; }
  std::unique_ptr<host::DiskFileSystem> Unmapped() override;
  std::string Host(const std::string& relative) const override;
  void Write(const std::string& relative, const std::string& bytes) override;
  void MakeDir(const std::string& relative) override;
  void MakeReadOnly(const std::string& relative) override;
  void Remove(const std::string& relative) override;
  std::string Read(const std::string& relative) override;
  std::string List(const std::string& relative) const override;
  char AbsentDrive() const override { return 'Q'; }
  host::MemoryDisk& Disk() { return disk_; }

 private:
  host::MemoryDisk disk_;
  host::DiskFileSystem fs_;
};

}  // namespace kestrix::testing
