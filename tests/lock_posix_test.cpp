// The run lock across processes: the real program waits while another
// process holds the lock, and goes on once it is let go. The whole wait and
// the giving up are tested in process (lock_test.cpp), where the 30 seconds
// pass at once.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "host/disk.h"
#include "support/process_posix.h"
#include "support/scratch.h"

namespace kestrix {
namespace {

TEST(TwoRuns, TheRealProgramWaitsWhileAnotherProcessHoldsTheLock) {
  testing::ScratchDir dir;
  dir.Write("c/db/KESTRIX.CFG",
            "SYSOP Kim Larsen\r\nNODE 1:234/1.0\r\nLOGFILE C:\\DB\\KESTRIX.LOG\r\n"
            "NETDIR C:\\NETMAIL\r\nPKTDIR C:\\PKT\r\nQUEDIR C:\\QUEUE\r\nFTPIN C:\\FTP\\IN\r\n"
            "BEGIN\r\nFTPFEED 1:234/5.0\r\nFTPOUT C:\\FTP\\OUT\r\nEND\r\n");
  dir.Write("c/db/0000fffc.INF", "");
  dir.Write("c/queue/N-00106I.005", std::string(1000, 'n'));
  dir.MakeDir("c/ftp/out");
  dir.MakeDir("c/netmail");

  host::DiskFileSystem fs([&dir](char letter) -> std::optional<std::string> {
    if (letter == 'C') return dir / "c";
    return std::nullopt;
  });
  host::FileHandle lock;
  ASSERT_EQ(fs.Lock("C:\\DB\\KESTRIX.LCK", &lock), host::DOS_OK);

  const auto start = std::chrono::steady_clock::now();
  auto run = std::async(std::launch::async, [&dir] {
    return testing::RunProgram({"-PC:\\DB"}, dir.Path().string(), {{"KESTRIX_DRIVE_C", dir / "c"}});
  });
  // A few of its quarter-second retries find the lock taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(dir.List("c/ftp/out"), "") << "it exported while the lock was held";
  EXPECT_FALSE(dir.Exists("c/db/KESTRIX.LOG")) << "it wrote its log while the lock was held";
  ASSERT_EQ(fs.Close(lock), host::DOS_OK);

  testing::Outcome o = run.get();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700));
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_EQ(o.out.find("Another KESTRIX run is active"), std::string::npos) << o.out;
  // One bundle under the day's first ArcMail name, whatever day it is.
  const std::string out = dir.List("c/ftp/out");
  EXPECT_EQ(out.size(), 12u) << out;
  EXPECT_EQ(out.rfind("0000fffc.", 0), 0u) << out;
  EXPECT_EQ(out.back(), '1') << out;
  EXPECT_EQ(dir.List("c/queue"), "");
}

}  // namespace
}  // namespace kestrix
