// What waits for each feed: mail left in its FTPOUT past STALE days is said
// aloud, and changes nothing else of the run.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "kestrix/status.h"
#include "support/tree.h"

namespace kestrix {
namespace {

using testing::FeedSetup;

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct Stale : ::testing::Test {
  void SetUp() override {
    t.h.dir.Write("c/db/0000fffc.INF", "");
    t.h.dir.Write("c/db/0000fffb.INF", "");
  }
  void Configure(const std::string& extra) {
    t.Config({FeedSetup{"1:234/5.0", "C:\\FTP\\OUT1"}, FeedSetup{"1:234/6.0", "C:\\FTP\\OUT2"}},
             "C:\\DB\\KESTRIX.LOG", "C:\\QUEUE", extra);
  }
  // A file the feed has not fetched, written `hours` ago.
  void Left(const std::string& out, const std::string& name, std::size_t size, int hours) {
    const std::string path = t.h.dir.Write("c/ftp/" + out + "/" + name, std::string(size, 'x'));
    std::filesystem::last_write_time(
        path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(hours));
  }
  testing::Tree t;
};

TEST_F(Stale, AnOutboundOlderThanStaleDaysIsWarnedAboutOnceAndTheErrorlevelStays) {
  Left("out1", "0000FFFC.MO1", 3000, 5 * 24);
  Left("out1", "12345678.PKT", 100, 2);
  Left("out1", ".12345679.PKT.tmp", 100, 9 * 24);  // a hidden temporary is none of the feed's mail
  Left("out2", "0000FFFB.TU1", 50, 30);            // younger than STALE
  Configure("STALE 2\r\n");
  t.h.clock.unixNs = NowNs();
  EXPECT_EQ(t.h.Run({}), 2) << "no warning flag: nothing was exported";
  const std::string line =
      "Warning: FTP feed 1:234/5.0 has not collected 2 files (3.0 KiB) from C:\\FTP\\OUT1; the "
      "oldest is 5 days old!";
  const std::string& c = t.h.console.text;
  ASSERT_NE(c.find(line + "\n"), std::string::npos) << c;
  EXPECT_EQ(c.find(line), c.rfind(line));
  EXPECT_EQ(c.find("1:234/6.0 has not collected"), std::string::npos);
  EXPECT_NE(t.LogAfterReport().find(line + "\n"), std::string::npos);
}

TEST_F(Stale, WithoutStaleNothingIsSaid) {
  Left("out1", "0000FFFC.MO1", 3000, 50 * 24);
  Configure("");
  t.h.clock.unixNs = NowNs();
  EXPECT_EQ(t.h.Run({}), 2);
  EXPECT_EQ(t.h.console.text.find("has not collected"), std::string::npos);
}

TEST(Status, SizesAndAgesAsPeopleReadThem) {
  EXPECT_EQ(HumanSize(0), "0 B");
  EXPECT_EQ(HumanSize(1023), "1023 B");
  EXPECT_EQ(HumanSize(1024), "1.0 KiB");
  EXPECT_EQ(HumanSize(12 * 1024 + 400), "12.4 KiB");
  EXPECT_EQ(HumanSize(std::int64_t{3} << 30), "3.0 GiB");
  const std::int64_t minute = std::int64_t{60} * 1000000000;
  EXPECT_EQ(HumanAge(minute), "1 minute");
  EXPECT_EQ(HumanAge(59 * minute), "59 minutes");
  EXPECT_EQ(HumanAge(60 * minute), "1 hour");
  EXPECT_EQ(HumanAge(47 * 60 * minute), "1 day");
  EXPECT_EQ(HumanAge(12 * 24 * 60 * minute), "12 days");
}

}  // namespace
}  // namespace kestrix
