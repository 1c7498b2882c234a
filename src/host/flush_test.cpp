// Group flushes over a memory disk that shows what the DOS layer asked of
// it: which handle each file was flushed through.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "host/memory_disk.h"

namespace kestrix::host {
namespace {

// Remembers how each file was opened and every flush asked through it.
// With `windowsRule` it refuses a flush through a handle that may not write,
// as Windows does; without, it allows it, as POSIX does.
class RecordingDisk : public MemoryDisk {
 public:
  struct Flushed {
    std::string path;
    bool writable;
  };

  int Open(const std::string& path, OpenMode mode, FileHandle* file) override {
    auto refused = openFails.find(Key(path));
    if (refused != openFails.end()) return refused->second;
    int err = MemoryDisk::Open(path, mode, file);
    if (err == DOS_OK) open_[file->value] = {path, mode != OpenMode::Read};
    return err;
  }
  int Sync(FileHandle file) override {
    auto known = open_.find(file.value);
    if (known == open_.end()) return DOS_DISK_WRITE_ERROR;
    flushed.push_back(known->second);
    if (windowsRule && !known->second.writable) return DOS_ACCESS_DENIED;
    return MemoryDisk::Sync(file);
  }
  int Close(FileHandle file) override {
    open_.erase(file.value);
    return MemoryDisk::Close(file);
  }

  bool windowsRule = false;
  std::map<std::string, int> openFails;  // by key: the error opening it gives
  std::vector<Flushed> flushed;

 private:
  std::map<std::intptr_t, Flushed> open_;
};

// Each file is flushed through a handle that may write, which is the only
// kind Windows flushes; a file that cannot be opened so is still flushed
// where the host can, and is named in a failure where it cannot, never
// passed over as if it had been flushed. Only a file that has gone has
// nothing left to flush.
TEST(GroupFlush, EachFileIsFlushedThroughAHandleThatMayWrite) {
  const std::string file = "C:\\OUT\\.A.PKT.tmp";
  enum class State { Written, ReadOnly, Gone, Busy };
  struct Case {
    const char* what;
    State state;
    bool windowsRule;
    int error;
    std::vector<bool> flushes;  // through a writing handle, for each flush asked
  } cases[] = {
      {"a written file, POSIX", State::Written, false, DOS_OK, {true}},
      {"a written file, Windows", State::Written, true, DOS_OK, {true}},
      {"a read-only file, POSIX", State::ReadOnly, false, DOS_OK, {false}},
      {"a read-only file, Windows", State::ReadOnly, true, DOS_ACCESS_DENIED, {false}},
      {"a file gone meanwhile", State::Gone, true, DOS_OK, {}},
      {"a file that cannot be opened", State::Busy, true, DOS_TOO_MANY_OPEN_FILES, {}},
  };
  for (const Case& c : cases) {
    RecordingDisk disk;
    disk.windowsRule = c.windowsRule;
    disk.AddDir("C:\\OUT");
    if (c.state != State::Gone) disk.AddFile(file, "data");
    if (c.state == State::ReadOnly) disk.SetReadOnly(file);
    if (c.state == State::Busy) disk.openFails[MemoryDisk::Key(file)] = DOS_TOO_MANY_OPEN_FILES;
    DiskFileSystem fs(disk, nullptr);
    std::string failed;
    EXPECT_EQ(fs.Flush({file}, {"C:\\OUT\\"}, &failed), c.error) << c.what;
    EXPECT_EQ(failed, c.error ? file : "") << c.what;
    std::vector<bool> flushes;
    for (const RecordingDisk::Flushed& f : disk.flushed) flushes.push_back(f.writable);
    EXPECT_EQ(flushes, c.flushes) << c.what;
  }
}

}  // namespace
}  // namespace kestrix::host
