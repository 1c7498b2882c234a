// A sparse file's copy keeps its holes: an upload of a few bytes that claims
// gigabytes takes no more disk in the inbound than it took in the FTPIN.
// Through the host's own copy (the kernel's, which on ext4 writes a hole
// out as zeros) and through the buffer that faults are met in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "host/disk.h"
#include "host/io_error.h"
#include "support/fakes.h"
#include "support/scratch.h"
#include "toolkit/files.h"

namespace kestrix::host {
namespace {

using kestrix::testing::FaultFileSystem;
using kestrix::testing::FsOp;
using kestrix::testing::ScratchDir;

constexpr std::int64_t kMiB = std::int64_t{1} << 20;

// Data where it is asked for, holes everywhere else, `size` bytes in all.
struct Layout {
  const char* what;
  std::vector<std::pair<std::int64_t, std::string>> data;
  std::int64_t size;
};

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

class SparseCopy : public ::testing::Test {
 protected:
  SparseCopy()
      : disk([this](char letter) -> std::optional<std::string> {
          if (letter == 'C') return dir / "c";
          return std::nullopt;
        }),
        faults(disk) {
    dir.MakeDir("c/out");
  }
  std::string Make(const Layout& l) {
    const std::string path = dir / "c/src.bin";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, l.size), 0);
    for (const auto& [at, bytes] : l.data)
      EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    return path;
  }
  // Whether the scratch disk keeps holes at all.
  bool KeepsHoles() {
    const Layout probe{"probe", {}, 64 * kMiB};
    return StatOf(Make(probe)).st_blocks == 0;
  }
  // The whole file, read in large pieces (a stream reads 16 MiB slowly).
  static std::string Content(const std::string& path) {
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    char buffer[1 << 16];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
      bytes.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return bytes;
  }

  ScratchDir dir;
  DiskFileSystem disk;
  FaultFileSystem faults;
};

const Layout kLayouts[] = {
    {"no hole", {{0, std::string(3 * kMiB, 'd')}}, 3 * kMiB},
    {"data between holes",
     {{5 * kMiB, "first"}, {9 * kMiB + 17, std::string(200000, 'x')}},
     16 * kMiB},
    {"data at both ends", {{0, "head"}, {16 * kMiB - 4, "tail"}}, 16 * kMiB},
    {"only a hole", {}, 2048 * kMiB},
};

TEST_F(SparseCopy, HolesStayHolesAndEveryByteIsCopied) {
  if (!KeepsHoles()) GTEST_SKIP() << "the scratch disk keeps no holes";
  for (const bool buffer : {false, true}) {
    // A test that watches each call sends the copy through the buffer.
    faults.before =
        buffer ? [](FsOp, const std::string&) {} : std::function<void(FsOp, const std::string&)>();
    for (const Layout& l : kLayouts) {
      SCOPED_TRACE(std::string(l.what) + (buffer ? ", through the buffer" : ", by the host"));
      const std::string src = Make(l);
      ASSERT_EQ(CopyFile(faults, "C:\\SRC.BIN", "C:\\OUT\\DST.BIN"), COPY_OK);
      const std::string dst = dir / "c/out/DST.BIN";
      const struct stat from = StatOf(src), to = StatOf(dst);
      EXPECT_EQ(to.st_size, l.size);
      // A block or two more where a stretch of data ends inside one.
      EXPECT_LE(to.st_blocks, from.st_blocks + 16) << "of " << from.st_blocks;
      if (l.size <= 16 * kMiB) {
        EXPECT_TRUE(Content(src) == Content(dst)) << "the bytes differ";
      }
      std::remove(dst.c_str());
    }
  }
}

// A look for the holes, or a step over one, that fails fails the copy: no
// file under the target's name, never one with the wrong bytes.
TEST_F(SparseCopy, AFailedStepOverAHoleFailsTheCopyWhole) {
  if (!KeepsHoles()) GTEST_SKIP() << "the scratch disk keeps no holes";
  const Layout l = kLayouts[1];
  struct Case {
    const char* what;
    FsOp op;
    int nth;
    const char* path;
  } cases[] = {
      {"the first look into the source", FsOp::DataAhead, 1, "SRC.BIN"},
      {"the look after the first data", FsOp::DataAhead, 2, "SRC.BIN"},
      {"the look into the target", FsOp::DataAhead, 1, "OUT\\"},
      {"the length of the target", FsOp::Length, 1, "OUT\\"},
      {"the step over a hole in the source", FsOp::Seek, 1, "SRC.BIN"},
      {"the step over a hole in the target", FsOp::Seek, 1, "OUT\\"},
      {"the target made as long as the source", FsOp::Truncate, 1, "OUT\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Make(l);
    faults.Disarm();
    faults.Arm(FaultFileSystem::Failing(c.op, c.nth, DOS_DISK_READ_ERROR, c.path));
    bool failed = false;
    try {
      failed = CopyFile(faults, "C:\\SRC.BIN", "C:\\OUT\\DST.BIN") != COPY_OK;
    } catch (const IoError&) {
      failed = true;
    }
    EXPECT_GT(faults.Hits(), 0) << "the fault was never met";
    EXPECT_TRUE(failed);
    EXPECT_FALSE(dir.Exists("c/out/DST.BIN"));
    EXPECT_EQ(faults.OpenFiles(), 0);
    faults.Disarm();
  }
  // Undisturbed, the same copy is whole.
  ASSERT_EQ(CopyFile(faults, "C:\\SRC.BIN", "C:\\OUT\\DST.BIN"), COPY_OK);
  EXPECT_TRUE(Content(dir / "c/src.bin") == Content(dir / "c/out/DST.BIN"));
}

}  // namespace
}  // namespace kestrix::host
