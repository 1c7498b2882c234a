// One run at a time.
#include <gtest/gtest.h>

#include "support/harness.h"

namespace kestrix {
namespace {

using testing::FaultFileSystem;
using testing::FsOp;

const char kConfig[] =
    "SYSOP Kim Larsen\r\nNODE 1:234/1.0\r\nLOGFILE C:\\DB\\KESTRIX.LOG\r\nNETDIR C:\\NETMAIL\r\n"
    "PKTDIR C:\\PKT\r\nQUEDIR C:\\QUEUE\r\nFTPIN C:\\FTP\\IN\r\n"
    "BEGIN\r\nFTPFEED 1:234/5.0\r\nFTPOUT C:\\FTP\\OUT\r\nEND\r\n";

TEST(RunLock, ASecondRunWaitsThenGivesUpTouchingNothing) {
  struct Case {
    int busyTries;  // how many tries find the lock taken
    int level;
    bool ran;
  } cases[] = {{0, 2, true}, {1, 2, true}, {119, 2, true}, {120, 2, false}, {500, 2, false}};
  for (const Case& c : cases) {
    testing::RunHarness h;
    h.dir.Write("c/db/KESTRIX.CFG", kConfig);
    h.dir.Write("c/queue/N-00106I.005", "bundle");
    h.dir.MakeDir("c/ftp/out");
    for (int n = 1; n <= c.busyTries; ++n)
      h.fs.Arm(FaultFileSystem::Failing(FsOp::Lock, n, host::DOS_SHARING_VIOLATION));
    EXPECT_EQ(h.Run({}), c.ran ? 1 : 2) << c.busyTries;
    EXPECT_EQ(h.clock.sleeps, std::min(c.busyTries, 119)) << c.busyTries;
    bool gaveUp = h.console.text.find("\nAnother KESTRIX run is active; nothing done.\n") !=
                  std::string::npos;
    EXPECT_EQ(gaveUp, !c.ran) << c.busyTries;
    EXPECT_EQ(h.dir.Exists("c/db/KESTRIX.LOG"), c.ran) << c.busyTries;
    EXPECT_EQ(h.dir.Exists("c/queue/N-00106I.005"), !c.ran) << c.busyTries;
    EXPECT_EQ(h.fs.OpenFiles(), 0) << "the lock goes with the run";
  }
}

TEST(RunLock, ALockThatCannotBeTakenForAnotherReasonIsAnError) {
  testing::RunHarness h;
  h.dir.Write("c/db/KESTRIX.CFG", kConfig);
  h.fs.Arm(FaultFileSystem::Failing(FsOp::Lock, 1, host::DOS_ACCESS_DENIED));
  EXPECT_EQ(h.Run({}), 5);
  EXPECT_NE(h.console.text.find("Runtime error 005 at lock C:\\DB\\KESTRIX.LCK.\n"),
            std::string::npos);
  EXPECT_FALSE(h.dir.Exists("c/db/KESTRIX.LOG"));
}

TEST(RunLock, ABundleStillBeingWrittenIsNotExported) {
  testing::RunHarness h;
  h.dir.Write("c/db/KESTRIX.CFG", kConfig);
  h.dir.Write("c/db/0000fffc.INF", "");
  std::string path = h.dir.Write("c/queue/N-00106I.005", std::string(10000, 'b'));
  h.dir.MakeDir("c/ftp/out");
  bool appended = false;
  h.fs.before = [&](FsOp op, const std::string& p) {
    if (op == FsOp::Read && !appended && p.find("QUEUE\\N-") != std::string::npos) {
      appended = true;
      testing::ScratchDir::AppendTo(path, "the packer is still at it");
    }
  };
  EXPECT_EQ(h.Run({}), 2);
  EXPECT_NE(h.console.text.find("\nOutbound XMail : Move Error\n"), std::string::npos)
      << h.console.text;
  EXPECT_EQ(h.dir.List("c/ftp/out"), "");
  EXPECT_EQ(h.dir.Read("c/queue/N-00106I.005"),
            std::string(10000, 'b') + "the packer is still at it");
}

}  // namespace
}  // namespace kestrix
