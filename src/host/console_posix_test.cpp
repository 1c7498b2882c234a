// The console on POSIX as systemd's journal reads it: each line's priority
// first, where JOURNAL_STREAM names the very file standard output is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "host/disk.h"
#include "support/scratch.h"

namespace kestrix::host {
namespace {

using testing::ScratchDir;

TEST(PosixConsole, LinesCarryTheirPriorityOnlyWhereTheJournalReadsThem) {
  ScratchDir dir;
  const std::string other = dir.Write("other", "");
  struct stat o;
  ASSERT_EQ(::stat(other.c_str(), &o), 0);
  const std::string otherStream = std::to_string(o.st_dev) + ":" + std::to_string(o.st_ino);
  const char* kMarked =
      "<6>KESTRIX\n\n<4>Warning: one\n<4>second line\n<3>Runtime error 002 at x.\n<6><1F> a name\n";
  const char* kPlain =
      "KESTRIX\n\nWarning: one\nsecond line\nRuntime error 002 at x.\n<1F> a name\n";
  struct Case {
    const char* what;
    bool own;            // JOURNAL_STREAM names the console's own file
    const char* stream;  // else this JOURNAL_STREAM
    const char* written;
  } cases[] = {
      {"the journal's stream", true, nullptr, kMarked},
      {"no JOURNAL_STREAM", false, nullptr, kPlain},
      {"a stream that is another file (output redirected)", false, otherStream.c_str(), kPlain},
      {"a JOURNAL_STREAM that is no device and inode", false, "journal", kPlain},
      {"a JOURNAL_STREAM with more after the inode", false, "1:2:3", kPlain},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir / ("out" + std::to_string(++n));
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(::fstat(fd, &st), 0);
    const std::string own = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    {
      auto console = MakeConsole(fd, c.own ? own.c_str() : c.stream);
      console->WriteLine("KESTRIX");
      console->EndLine();  // an empty line has nothing to file
      console->Priority(4);
      console->Write("Warning: ");
      console->Priority(6);  // within the line: of no effect
      console->Write("one");
      console->EndLine();
      console->Priority(4);
      console->WriteLine("second line");
      console->Priority(3);
      console->WriteLine("Runtime error 002 at x.");
      // A line of a name from outside, which starts with an escape.
      console->WriteLine("<1F> a name");
    }
    ::close(fd);
    EXPECT_EQ(testing::ReadHostFile(path), c.written);
  }
}

}  // namespace
}  // namespace kestrix::host
