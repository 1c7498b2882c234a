// A close that fails has let go of the file all the same (close(2) must not
// be tried again, not even after EINTR): nothing in the host layer may then
// close that handle a second time, since by then its number may be another
// file's, the run lock's for one.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "host/memory_disk.h"

namespace kestrix::host {
namespace {

// Every close fails, after letting go of the file as a real one does.
class FailingClose : public MemoryFileSystem {
 public:
  int Open(const std::string& path, OpenMode mode, FileHandle* file) override {
    int err = MemoryFileSystem::Open(path, mode, file);
    if (err == DOS_OK) closes[file->value] += 0;
    return err;
  }
  int Close(FileHandle file) override {
    ++closes[file.value];
    MemoryFileSystem::Close(file);
    return DOS_DISK_WRITE_ERROR;
  }
  std::map<std::intptr_t, int> closes;  // by every handle opened
};

TEST(FailedClose, IsReportedOnceAndNeverRepeated) {
  struct Case {
    const char* what;
    std::function<void(FailingClose&)> use;
  } cases[] = {
      {"a scoped file closed, then left",
       [](FailingClose& fs) {
         ScopedFile file(fs);
         ASSERT_EQ(fs.Open("C:\\OUT\\X", OpenMode::ReadWrite, &file.handle), DOS_OK);
         EXPECT_EQ(file.Close(), DOS_DISK_WRITE_ERROR);
         EXPECT_FALSE(file.handle.IsOpen());
       }},
      {"a scoped file closed twice",
       [](FailingClose& fs) {
         ScopedFile file(fs);
         ASSERT_EQ(fs.Open("C:\\OUT\\X", OpenMode::Read, &file.handle), DOS_OK);
         EXPECT_EQ(file.Close(), DOS_DISK_WRITE_ERROR);
         EXPECT_EQ(file.Close(), DOS_OK) << "nothing left to close";
       }},
      {"a scoped file left after a failure elsewhere",
       [](FailingClose& fs) {
         ScopedFile file(fs);
         ASSERT_EQ(fs.Open("C:\\OUT\\X", OpenMode::Read, &file.handle), DOS_OK);
       }},
      {"a group flush, file by file",
       [](FailingClose& fs) {
         std::string failed;
         fs.FileSystem::Flush({"C:\\OUT\\X", "C:\\OUT\\Y"}, {"C:\\OUT"}, &failed);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FailingClose fs;
    fs.AddFile("C:\\OUT\\X", "x");
    fs.AddFile("C:\\OUT\\Y", "y");
    c.use(fs);
    for (const auto& [handle, closes] : fs.closes) EXPECT_EQ(closes, 1) << "handle " << handle;
  }
}

}  // namespace
}  // namespace kestrix::host
