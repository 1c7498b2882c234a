// Two runs started together on one system: one exports, the other waits for
// the lock, gives up and touches nothing.
#include <gtest/gtest.h>

#include <future>

#include "support/harness.h"
#include "support/process_posix.h"

namespace kestrix {
namespace {

using testing::FsOp;

TEST(TwoRuns, OneExportsAndTheOtherGivesUpTouchingNothing) {
  testing::RunHarness h;
  h.dir.Write("c/db/KESTRIX.CFG",
              "SYSOP Kim Larsen\r\nNODE 1:234/1.0\r\nLOGFILE C:\\DB\\KESTRIX.LOG\r\n"
              "NETDIR C:\\NETMAIL\r\nPKTDIR C:\\PKT\r\nQUEDIR C:\\QUEUE\r\nFTPIN C:\\FTP\\IN\r\n"
              "BEGIN\r\nFTPFEED 1:234/5.0\r\nFTPOUT C:\\FTP\\OUT\r\nEND\r\n");
  h.dir.Write("c/db/0000fffc.INF", "");
  h.dir.Write("c/queue/N-00106I.005", std::string(1000, 'n'));
  h.dir.Write("c/queue/C-00106I.005", std::string(1000, 'c'));
  h.dir.MakeDir("c/ftp/out");

  // This run, in process, holds the lock; when it is about to copy its first
  // bundle, the real program is started beside it on the same system, and
  // this run goes on only when that one has ended.
  testing::Outcome second;
  std::string logBefore;
  bool started = false;
  h.fs.before = [&](FsOp op, const std::string& path) {
    if (started || op != FsOp::Open || path.find("QUEUE\\N-") == std::string::npos) return;
    started = true;
    logBefore = h.dir.Read("c/db/KESTRIX.LOG");
    second = testing::RunProgram({"-PC:\\DB"}, h.dir.Path().string(),
                                 {{"KESTRIX_DRIVE_C", h.dir / "c"}});
  };
  EXPECT_EQ(h.Run({}), 0);

  ASSERT_TRUE(started);
  EXPECT_EQ(second.status, 2);
  EXPECT_NE(second.out.find("\nAnother KESTRIX run is active; nothing done.\n"), std::string::npos)
      << second.out;
  // The second run wrote nothing to the log; everything is exported once.
  std::string log = h.dir.Read("c/db/KESTRIX.LOG");
  EXPECT_EQ(log.compare(0, logBefore.size(), logBefore), 0);
  EXPECT_EQ(h.dir.List("c/ftp/out"), "0000fffc.Sa1");  // the harness's clock says Saturday
  EXPECT_TRUE(h.dir.Read("c/ftp/out/0000fffc.Sa1") == std::string(1000, 'n'));
  EXPECT_EQ(h.dir.List("c/queue"), "C-00106I.005") << "crash mail is not for this feed";
}

}  // namespace
}  // namespace kestrix
