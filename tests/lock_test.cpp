// One run at a time.
#include <gtest/gtest.h>

#include "kestrix/run.h"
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
    h.dir.MakeDir("c/netmail");
    h.dir.Write("c/db/KESTRIX.CFG", kConfig);
    h.dir.Write("c/queue/N-00106I.005", "bundle");
    h.dir.MakeDir("c/ftp/out");
    for (int n = 1; n <= c.busyTries; ++n)
      h.fs.Arm(FaultFileSystem::Failing(FsOp::Lock, n, host::DOS_SHARING_VIOLATION));
    EXPECT_EQ(h.Run({}), c.ran ? 0 : 2) << c.busyTries;
    EXPECT_EQ(h.clock.sleeps, std::min(c.busyTries, 119)) << c.busyTries;
    bool gaveUp = h.console.text.find("\nAnother KESTRIX run is active; nothing done.\n") !=
                  std::string::npos;
    EXPECT_EQ(gaveUp, !c.ran) << c.busyTries;
    EXPECT_EQ(h.dir.Exists("c/db/KESTRIX.LOG"), c.ran) << c.busyTries;
    EXPECT_EQ(h.dir.Exists("c/queue/N-00106I.005"), !c.ran) << c.busyTries;
    EXPECT_EQ(h.fs.OpenFiles(), 0) << "the lock goes with the run";
  }
}

// Two runs on one system in one process, each with a file system of its
// own, contend for the lock as two processes do; the second run's clock lets
// its 30 seconds of waiting pass at once.
TEST(RunLock, TwoRunsTogetherOneExportsAndTheOtherGivesUpTouchingNothing) {
  testing::RunHarness h;
  h.dir.MakeDir("c/netmail");
  h.dir.Write("c/db/KESTRIX.CFG", kConfig);
  h.dir.Write("c/db/0000fffc.INF", "");
  h.dir.Write("c/queue/N-00106I.005", std::string(1000, 'n'));
  h.dir.Write("c/queue/C-00106I.005", std::string(1000, 'c'));
  h.dir.MakeDir("c/ftp/out");

  // When the first run is about to copy its first bundle, the second starts
  // beside it, and the first goes on only once the second has ended.
  host::DiskFileSystem otherDisk([&h](char letter) -> std::optional<std::string> {
    if (letter == 'C') return h.dir / "c";
    return std::nullopt;
  });
  testing::FixedClock otherClock;
  testing::CaptureConsole otherConsole;
  int otherLevel = -1;
  std::string logBefore, outBefore, queueBefore;
  h.fs.before = [&](FsOp op, const std::string& path) {
    if (otherLevel != -1 || op != FsOp::Open || path.find("QUEUE\\N-") == std::string::npos) return;
    logBefore = h.dir.Read("c/db/KESTRIX.LOG");
    outBefore = h.dir.List("c/ftp/out");
    queueBefore = h.dir.List("c/queue");
    host::Host other{otherDisk, otherConsole, otherClock, "C:\\DB\\KESTRIX.EXE"};
    otherLevel = RunKestrix({}, other);
  };
  EXPECT_EQ(h.Run({}), 0);

  EXPECT_EQ(otherLevel, 2);
  EXPECT_EQ(otherClock.sleeps, 119) << "it waits 30 s, a quarter second at a time";
  EXPECT_NE(otherConsole.text.find("\nAnother KESTRIX run is active; nothing done.\n"),
            std::string::npos)
      << otherConsole.text;
  // The second run wrote nothing: the log went on from where the first run
  // had left it, and the outbound and the queue were as the first run left
  // them when the second started.
  std::string log = h.dir.Read("c/db/KESTRIX.LOG");
  EXPECT_EQ(log.compare(0, logBefore.size(), logBefore), 0);
  EXPECT_EQ(outBefore, "");
  EXPECT_EQ(queueBefore, "C-00106I.005 N-00106I.005");
  // The first run exported everything once.
  EXPECT_EQ(h.dir.List("c/ftp/out"), "0000fffc.Sa1");  // the harness's clock says Saturday
  EXPECT_TRUE(h.dir.Read("c/ftp/out/0000fffc.Sa1") == std::string(1000, 'n'));
  EXPECT_EQ(h.dir.List("c/queue"), "C-00106I.005") << "crash mail is not for this feed";
}

TEST(RunLock, ALockThatCannotBeTakenForAnotherReasonIsAnError) {
  testing::RunHarness h;
  h.dir.MakeDir("c/netmail");
  h.dir.Write("c/db/KESTRIX.CFG", kConfig);
  h.fs.Arm(FaultFileSystem::Failing(FsOp::Lock, 1, host::DOS_ACCESS_DENIED));
  EXPECT_EQ(h.Run({}), 5);
  EXPECT_NE(h.console.text.find("Runtime error 005 at lock C:\\DB\\KESTRIX.LCK.\n"),
            std::string::npos);
  EXPECT_FALSE(h.dir.Exists("c/db/KESTRIX.LOG"));
}

TEST(RunLock, ABundleStillBeingWrittenIsNotExported) {
  testing::RunHarness h;
  h.dir.MakeDir("c/netmail");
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
