// The kernel's copy (copy_file_range) under the DOS layer's CopyData, with
// the kernel's answers scripted: whatever the kernel does or refuses, the
// copy is whole, and a full disk is told apart from everything else.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "host/disk.h"
#include "support/scratch.h"

#ifdef __linux__
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>

namespace {

// What the next calls of copy_file_range in this process answer, in turn:
// the kernel's own call, letting at most `pass` bytes through, or, with
// `error`, a failure with that errno. With `pass` 0 and no error the call
// answers 0, as some file systems do before the end of a file.
// With no answer left the calls go to the kernel unchanged.
struct Answer {
  std::size_t pass = 0;
  int error = 0;
};
std::mutex scriptLock;
std::deque<Answer> script;
bool scripted = false;
std::atomic<long> calls{0};
std::atomic<long long> byKernel{0};

ssize_t RealCopy(int in, loff_t* inAt, int out, loff_t* outAt, std::size_t n, unsigned flags) {
  return static_cast<ssize_t>(::syscall(SYS_copy_file_range, in, inAt, out, outAt, n, flags));
}

}  // namespace

// Takes the place of the C library's, for the whole test program.
extern "C" ssize_t copy_file_range(int in, loff_t* inAt, int out, loff_t* outAt, std::size_t n,
                                   unsigned flags) noexcept {
  ++calls;
  std::size_t pass = n;
  {
    std::lock_guard<std::mutex> hold(scriptLock);
    if (scripted) {
      Answer a = script.empty() ? Answer{n, 0} : script.front();
      if (!script.empty()) script.pop_front();
      if (a.error) {
        errno = a.error;
        return -1;
      }
      if (a.pass == 0) return 0;
      pass = std::min(n, a.pass);
    }
  }
  ssize_t moved = RealCopy(in, inAt, out, outAt, pass, flags);
  if (moved > 0) byKernel += moved;
  return moved;
}

namespace kestrix::host {
namespace {

using kestrix::testing::ScratchDir;

class KernelCopy : public ::testing::Test {
 protected:
  KernelCopy()
      : fs([this](char letter) -> std::optional<std::string> {
          if (letter == 'C') return dir / "c";
          return std::nullopt;
        }) {
    dir.MakeDir("c/out");
  }
  // The cases count on the kernel copying between two files of the scratch
  // directory when nothing stands in its way.
  void SetUp() override {
    int in = ::open(dir.Write("c/probe.in", "probe").c_str(), O_RDONLY | O_CLOEXEC);
    int out = ::open((dir / "c/probe.out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    ssize_t moved = RealCopy(in, nullptr, out, nullptr, 5, 0);
    ::close(in);
    ::close(out);
    if (moved != 5) GTEST_SKIP() << "the kernel does not copy between files here";
  }
  ~KernelCopy() override {
    std::lock_guard<std::mutex> hold(scriptLock);
    scripted = false;
    script.clear();
  }
  void Script(std::vector<Answer> answers) {
    std::lock_guard<std::mutex> hold(scriptLock);
    script.assign(answers.begin(), answers.end());
    scripted = true;
  }

  ScratchDir dir;
  DiskFileSystem fs;
};

TEST_F(KernelCopy, WhateverTheKernelAnswersTheCopyIsWholeOrTheDiskIsFull) {
  std::string data(200000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13 + i / 251);
  dir.Write("c/src.bin", data);
  const auto size = static_cast<std::int64_t>(data.size());
  struct Case {
    const char* what;
    std::vector<Answer> answers;
    std::int64_t copied;
    bool full;
    std::int64_t byKernel;  // of that, what the kernel moved
  } cases[] = {
      {"the kernel moves it all", {}, size, false, size},
      {"in pieces", {{70000, 0}, {70000, 0}}, size, false, size},
      {"between two file systems", {{0, EXDEV}}, size, false, 0},
      {"an old kernel", {{0, ENOSYS}}, size, false, 0},
      {"a file system without it", {{0, EOPNOTSUPP}}, size, false, 0},
      {"refused for these files", {{0, EINVAL}}, size, false, 0},
      {"a failure the buffer does not meet", {{0, EIO}}, size, false, 0},
      {"part, then nothing", {{1000, 0}, {0, 0}}, size, false, 1000},
      {"part, then another file system", {{1000, 0}, {0, EXDEV}}, size, false, 1000},
      {"interrupted, then all", {{0, EINTR}}, size, false, size},
      {"the disk is full", {{0, ENOSPC}}, 0, true, 0},
      {"over quota after part", {{70000, 0}, {0, EDQUOT}}, 70000, true, 70000},
      {"the file would grow too large", {{0, EFBIG}}, 0, true, 0},
  };
  for (const Case& c : cases) {
    FileHandle from, to;
    ASSERT_EQ(fs.Open("C:\\SRC.BIN", OpenMode::Read, &from), DOS_OK);
    ASSERT_EQ(fs.Open("C:\\OUT\\DST.BIN", OpenMode::Create, &to), DOS_OK);
    Script(c.answers);
    const long long kernelBefore = byKernel;
    Copied done;
    EXPECT_EQ(fs.CopyData(from, to, size, &done), DOS_OK) << c.what;
    EXPECT_EQ(done.bytes, c.copied) << c.what;
    EXPECT_EQ(done.full, c.full) << c.what;
    EXPECT_EQ(byKernel - kernelBefore, c.byKernel) << c.what;
    // Nothing copied twice or left out: the source stands after the copy.
    char next = 0;
    std::size_t got = 0;
    ASSERT_EQ(fs.Read(from, &next, 1, &got), DOS_OK);
    if (c.copied < size) {
      EXPECT_EQ(next, data[static_cast<std::size_t>(c.copied)]) << c.what;
    }
    EXPECT_EQ(fs.Close(from), DOS_OK);
    EXPECT_EQ(fs.Close(to), DOS_OK);
    EXPECT_TRUE(dir.Read("c/out/DST.BIN") == data.substr(0, static_cast<std::size_t>(c.copied)))
        << c.what << ": the target is not the source's first " << c.copied << " bytes";
  }
}

// Where the kernel answers 0 although the source holds more, the buffer
// reads on until the source truly ends, and no further than asked.
TEST_F(KernelCopy, AZeroFromTheKernelIsNotTakenForTheEnd) {
  dir.Write("c/src.bin", "0123456789");
  struct Case {
    std::int64_t max;
    std::int64_t copied;
  } cases[] = {{10, 10}, {4, 4}, {50, 10}};
  for (const Case& c : cases) {
    FileHandle from, to;
    ASSERT_EQ(fs.Open("C:\\SRC.BIN", OpenMode::Read, &from), DOS_OK);
    ASSERT_EQ(fs.Open("C:\\OUT\\DST.BIN", OpenMode::Create, &to), DOS_OK);
    Script({{0, 0}, {0, 0}});
    Copied done;
    EXPECT_EQ(fs.CopyData(from, to, c.max, &done), DOS_OK);
    EXPECT_EQ(done.bytes, c.copied) << c.max;
    EXPECT_FALSE(done.full);
    EXPECT_EQ(fs.Close(from), DOS_OK);
    EXPECT_EQ(fs.Close(to), DOS_OK);
    EXPECT_EQ(dir.Read("c/out/DST.BIN"),
              std::string("0123456789").substr(0, static_cast<std::size_t>(c.copied)));
  }
}

// The kernel refuses a target opened to append, and the kernel's own
// answer, not a scripted one, sends the copy through the buffer.
TEST_F(KernelCopy, WhatTheKernelRefusesGoesThroughTheBuffer) {
  std::string path = dir.Write("c/src.bin", std::string(5000, 's'));
  dir.Write("c/out/DST.BIN", "head:");
  int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int out = ::open((dir / "c/out/DST.BIN").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(in, 0);
  ASSERT_GE(out, 0);
  const long long kernelBefore = byKernel;
  Copied done;
  EXPECT_EQ(fs.CopyData(FileHandle{in}, FileHandle{out}, 5000, &done), DOS_OK);
  EXPECT_EQ(done.bytes, 5000);
  EXPECT_EQ(byKernel - kernelBefore, 0);
  ::close(in);
  ::close(out);
  EXPECT_EQ(dir.Read("c/out/DST.BIN"), "head:" + std::string(5000, 's'));
}

// A copy of a file of any size costs one call where the kernel moves it all,
// not one call per buffer.
TEST_F(KernelCopy, OneCallWhereTheKernelMovesItAll) {
  dir.Write("c/src.bin", std::string(3 << 20, 'k'));
  FileHandle from, to;
  ASSERT_EQ(fs.Open("C:\\SRC.BIN", OpenMode::Read, &from), DOS_OK);
  ASSERT_EQ(fs.Open("C:\\OUT\\DST.BIN", OpenMode::Create, &to), DOS_OK);
  const long before = calls;
  Copied done;
  EXPECT_EQ(fs.CopyData(from, to, 3 << 20, &done), DOS_OK);
  EXPECT_EQ(done.bytes, 3 << 20);
  EXPECT_EQ(calls - before, 1);
  EXPECT_EQ(fs.Close(from), DOS_OK);
  EXPECT_EQ(fs.Close(to), DOS_OK);
}

}  // namespace
}  // namespace kestrix::host

#endif
