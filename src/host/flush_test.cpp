// Group flushes over a memory disk that shows what the DOS layer asked of
// it: which handle each file was flushed through, and which whole file
// system failed.
#include <gtest/gtest.h>

#include <map>
#include <set>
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

// Every drive a file system of its own, flushed whole, unless `devices`
// puts two drives on one; a failing file system fails its flush.
class WholeDisk : public MemoryDisk {
 public:
  static constexpr std::intptr_t kWhole = 1000;  // handles from OpenWhole start here

  std::uint64_t Device(const std::string& path) const {
    char drive = Key(path)[0];
    auto shared = devices.find(drive);
    return static_cast<std::uint64_t>(shared != devices.end() ? shared->second : drive);
  }
  bool FlushesWhole(const std::string& path, std::uint64_t* device) override {
    *device = Device(path);
    return true;
  }
  int OpenWhole(const std::string& path, FileHandle* file) override {
    file->value = kWhole + static_cast<std::intptr_t>(Device(path));
    return DOS_OK;
  }
  int FlushWhole(FileHandle file) override {
    const auto device = static_cast<std::uint64_t>(file.value - kWhole);
    return failing.count(device) ? DOS_DISK_WRITE_ERROR : DOS_OK;
  }
  int Stat(const std::string& path, EntryInfo* info) override {
    int err = MemoryDisk::Stat(path, info);
    if (err == DOS_OK) info->device = Device(path);
    return err;
  }
  int Close(FileHandle file) override {
    return file.value >= kWhole ? DOS_OK : MemoryDisk::Close(file);
  }

  std::map<char, char> devices;  // drive: the drive whose file system it is on
  std::set<std::uint64_t> failing;
};

// A whole file system that fails to flush is reported by the one path the
// flush had on it, or by the directory that all its paths there lie in: not
// by whichever of them came first.
TEST(GroupFlush, AFailedWholeFlushIsReportedByWhatItHeld) {
  struct Case {
    const char* what;
    std::vector<std::string> files, dirs;
    bool sharedDrives;  // C: and D: on one file system
    std::string failed;
  } cases[] = {
      {"one file", {"D:\\OUT\\A.PKT"}, {}, false, "D:\\OUT\\A.PKT"},
      {"one directory", {}, {"D:\\OUT\\"}, false, "D:\\OUT\\"},
      {"files in one directory", {"D:\\OUT\\A.PKT", "D:\\OUT\\B.PKT"}, {}, false, "D:\\OUT\\"},
      {"a file and its directory", {"D:\\OUT\\A.PKT"}, {"D:\\OUT\\"}, false, "D:\\OUT\\"},
      {"a directory written without a separator",
       {"D:\\OUT\\SUB\\A.PKT"},
       {"D:\\OUT"},
       false,
       "D:\\OUT\\"},
      {"directories side by side",
       {"D:\\FTP\\F1\\OUT\\A.PKT", "D:\\FTP\\F2\\OUT\\B.PKT"},
       {"D:\\FTP\\F1\\OUT\\", "D:\\FTP\\F2\\OUT\\"},
       false,
       "D:\\FTP\\"},
      {"names that only begin alike", {"D:\\OUT\\A.PKT", "D:\\OUTBOX\\B.PKT"}, {}, false, "D:\\"},
      {"spelt in other cases and separators",
       {"D:\\ftp\\f1\\A.PKT", "d:/FTP/F2/B.PKT"},
       {},
       false,
       "D:\\ftp\\"},
      {"one path on the failing file system, many on another",
       {"C:\\DB\\A.MSG", "C:\\DB\\B.MSG", "D:\\OUT\\A.PKT"},
       {"C:\\DB\\"},
       false,
       "D:\\OUT\\A.PKT"},
      {"two drives on the failing file system",
       {"C:\\DB\\KESTRIX.JNL", "D:\\OUT\\A.PKT", "D:\\OUT\\B.PKT"},
       {},
       true,
       "C:\\DB\\ and D:\\OUT\\"},
  };
  for (const Case& c : cases) {
    WholeDisk disk;
    if (c.sharedDrives) disk.devices['D'] = 'C';
    disk.failing.insert(disk.Device("D:\\"));
    for (const std::string& f : c.files) disk.AddFile(f, "data");
    for (const std::string& d : c.dirs) disk.AddDir(d);
    DiskFileSystem fs(disk, nullptr);
    for (const char* root : {"C:\\", "D:\\"}) ASSERT_EQ(fs.PrepareFlush(root), DOS_OK);
    std::string failed;
    EXPECT_EQ(fs.Flush(c.files, c.dirs, &failed), DOS_DISK_WRITE_ERROR) << c.what;
    EXPECT_EQ(failed, c.failed) << c.what;
    EXPECT_EQ(fs.Flushes().single, 0u) << c.what;
  }
}

}  // namespace
}  // namespace kestrix::host
