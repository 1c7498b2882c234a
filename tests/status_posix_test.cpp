// What waits for each feed: mail left in its FTPOUT past STALE days is said
// aloud, and changes nothing else of the run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include "kestrix/status.h"
#include "support/tree.h"

#include <algorithm>
#include <sstream>

namespace kestrix {
namespace {

using testing::FeedSetup;

// Left dates its files by the real clock, so a test that checks ages has to give the fake clock
// the real time too.
std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Call order in a test is Left, then Configure, then the clock, then Run. Taking the time after
// Left makes each file at least as old as the hours asked for, so 5 * 24 hours cannot come out as
// 4 days.
struct Stale : ::testing::Test {
  void SetUp() override {
    // These two share their base names with the bundles the tests leave in out1 and out2.
    t.h.dir.Write("c/db/0000fffc.INF", "");
    t.h.dir.Write("c/db/0000fffb.INF", "");
  }
  void Configure(const std::string& extra) {
    t.Config({FeedSetup{"1:234/5.0", "C:\\FTP\\OUT1"}, FeedSetup{"1:234/6.0", "C:\\FTP\\OUT2"}},
             "C:\\DB\\KESTRIX.LOG", "C:\\QUEUE", extra);
  }
  // A file the feed has not fetched, written `hours` ago.
  void Left(const std::string& out, const std::string& name, std::size_t size, int hours) {
    // Only the size and the age of such a file matter to these tests, so its content is filler.
    const std::string path = t.h.dir.Write("c/ftp/" + out + "/" + name, std::string(size, 'x'));
    std::filesystem::last_write_time(
        path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(hours));
  }
  testing::Tree t;
};

TEST_F(Stale, AnOutboundOlderThanStaleDaysIsWarnedAboutOnceAndTheErrorlevelStays) {
  // This file alone passes the two-day limit, and its age is the one the warning gives.
  Left("out1", "0000FFFC.MO1", 3000, 5 * 24);
  // Two hours old, yet counted: once the oldest file is past the limit, the warning covers all the
  // visible mail. 3000 + 100 bytes are 3100, or 3.0 KiB.
  Left("out1", "12345678.PKT", 100, 2);
  Left("out1", ".12345679.PKT.tmp", 100, 9 * 24);  // a hidden temporary is none of the feed's mail
  Left("out2", "0000FFFB.TU1", 50, 30);            // younger than STALE
  Configure("STALE 2\r\n");
  // Replaces the default of an hour ahead, so that ages are measured from the present.
  t.h.clock.unixNs = NowNs();
  EXPECT_EQ(t.h.Run({}), 2) << "no warning flag: nothing was exported";
  const std::string line =
      "Warning: FTP feed 1:234/5.0 has not collected 2 files (3.0 KiB) from C:\\FTP\\OUT1; the "
      "oldest is 5 days old!";
  const std::string& c = t.h.console.text;
  // Asserted rather than expected, because the comparison of find and rfind below would also hold
  // if the line were missing from both.
  ASSERT_NE(c.find(line + "\n"), std::string::npos) << c;
  // The first and the last occurrence are the same one, so the line was printed once.
  EXPECT_EQ(c.find(line), c.rfind(line));
  EXPECT_EQ(c.find("1:234/6.0 has not collected"), std::string::npos);
  EXPECT_NE(t.LogAfterReport().find(line + "\n"), std::string::npos);
}

TEST_F(Stale, WithoutStaleNothingIsSaid) {
  // Fifty days is far past the limit of the test above, so silence here can only come from the
  // missing STALE line.
  Left("out1", "0000FFFC.MO1", 3000, 50 * 24);
  Configure("");
  t.h.clock.unixNs = NowNs();
  // The same errorlevel as in the run that warned, which shows that the warning does not alter it.
  EXPECT_EQ(t.h.Run({}), 2);
  EXPECT_EQ(t.h.console.text.find("has not collected"), std::string::npos);
}

// Every file below the scratch tree with its bytes and time: what a look
// must leave as it was.
std::map<std::string, std::pair<std::string, std::int64_t>> Snapshot(const testing::ScratchDir& d) {
  // Keyed by relative path, so comparing two snapshots finds files added, removed or renamed as
  // well as changed ones.
  std::map<std::string, std::pair<std::string, std::int64_t>> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(d.Path())) {
    if (!e.is_regular_file()) continue;
    const std::string rel = std::filesystem::relative(e.path(), d.Path()).string();
    // The time is kept beside the bytes so that a file rewritten with the same content still
    // counts as changed.
    files[rel] = {d.Read(rel), e.last_write_time().time_since_epoch().count()};
  }
  return files;
}

// A feed with something of every kind waiting, another with its own FTPIN.
struct StatusView : Stale {
  // The sizes are chosen so that each row of the report shows a different figure: 2048 bytes give
  // 2.0 KiB, 5000 give 4.9 KiB and 3000 give 2.9 KiB. A figure under the wrong heading therefore
  // fails the test.
  void SetUp() override {
    Stale::SetUp();
    t.h.dir.Write("c/pkt/N-00106I.005", std::string(2048, 'n'));
    t.h.dir.Write("c/pkt/C-00106I.005", std::string(100, 'c'));  // the feed takes no crash mail
    // The two M lines make the "2 messages" of the packet row, and the T line names the 300-byte
    // attachment.
    t.h.dir.Write("c/pkt/Q-00106I.005",
                  "N M P1 1:234/1.0 1:234/5.0\r\nN M P2 1:234/1.0 1:234/5.0\r\n"
                  "N T C:\\FILES\\ATT.ZIP ATT.ZIP\r\n");
    t.h.dir.Write("c/files/ATT.ZIP", std::string(300, 'a'));
    t.h.dir.Write("c/queue/N-00106I.005", std::string(5000, 'b'));
    t.h.dir.Write("c/queue/Q-00106I.005", "N R C:\\FILES\\REQ.PKT 0000FFFC.PKT\r\n");
    t.h.dir.Write("c/files/REQ.PKT", std::string(75, 'r'));
    Left("out1", "0000FFFC.MO1", 3000, 3 * 24);
    t.Config({FeedSetup{"1:234/5.0", "C:\\FTP\\OUT1"},
              FeedSetup{"1:234/6.0", "C:\\FTP\\OUT2", false, false, "C:\\FTP\\F2\\IN"}});
    // Sixty zero bytes in the second feed's own FTPIN must show up as "not yet", not as a whole
    // upload.
    t.h.dir.Write("c/ftp/f2/in/0A0B0C0D.PKT", std::string(60, '\0'));
    t.h.clock.unixNs = NowNs();
  }
};

TEST_F(StatusView, ShowsWhatWaitsForEachFeedAndChangesNothing) {
  const auto before = Snapshot(t.h.dir);
  EXPECT_EQ(t.h.Run({"-S"}), 0) << t.h.console.text;
  EXPECT_EQ(Snapshot(t.h.dir), before) << "a look changed a file";
  // The snapshot covers these two as well; naming them makes it plain which file a failure is
  // about.
  EXPECT_FALSE(t.h.dir.Exists("c/db/KESTRIX.LOG"));
  EXPECT_FALSE(t.h.dir.Exists("c/db/KESTRIX.LCK"));
  const std::string& c = t.h.console.text;
  // Each entry is searched for as one unbroken text, so the order of its rows and the lack of
  // others between them are tested too. The first runs on into the next feed's heading for that
  // reason.
  for (const char* row : {
           "Feed 1:234/5.0 (takes normal mail)\n"
           "  netmail packets                      1     2.0 KiB  2 messages\n"
           "  file attaches                        1       300 B\n"
           "  ArcMail bundles                      1     4.9 KiB\n"
           "  AREAFIX requests                     1        75 B\n"
           "  file transfers                       0         0 B\n"
           "  queued, of flavours not taken        1       100 B\n"
           "  uncollected in FTPOUT                1     2.9 KiB  oldest 3 days\n"
           "Feed 1:234/6.0",
           "  uploads in FTPIN, whole              0         0 B\n"
           "  uploads in FTPIN, not yet            1        60 B\n"
           "All feeds\n",
       })
    EXPECT_NE(c.find(row), std::string::npos) << row << "\nin\n" << c;
  std::istringstream lines(c);
  // getline drops the newline, so the limit is 80 visible characters.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

TEST_F(StatusView, WhileARunHoldsTheLockItSaysSoAndReadsAnyway) {
  const std::string lock = t.h.dir.Write("c/db/KESTRIX.LCK", "");
  const int fd = open(lock.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // An flock belongs to the open file, not to the process, so another open of the same path finds
  // it taken even from within this process. The descriptor must stay open until Run has returned.
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(t.h.Run({"-S"}), 0);
  EXPECT_EQ(t.h.clock.sleeps, 0) << "it waited for the run";
  close(fd);
  EXPECT_NE(t.h.console.text.find("A KESTRIX run is going on now; this is what it has not done "
                                  "yet.\n"),
            std::string::npos)
      << t.h.console.text;
  EXPECT_NE(t.h.console.text.find("Feed 1:234/5.0"), std::string::npos);
}

TEST_F(StatusView, TheFormForScriptsIsJsonAndNothingElse) {
  EXPECT_EQ(t.h.Run({"-SJSON"}), 0);
  const std::string out = t.h.console.text;
  // rfind from position 0 can match only at the very start, so nothing may come before the brace.
  ASSERT_EQ(out.rfind("{", 0), 0u) << out;
  ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  // Read by jq, the reader scripts use, where the machine has it.
  if (std::system("command -v jq >/dev/null 2>&1") != 0) GTEST_SKIP() << "no jq here";
  const std::string file = t.h.dir.Write("status.json", out);
  // The filter is put between single quotes for the shell, so it must not contain one. With -r jq
  // prints strings without quotes and with escapes undone, which is why the path below has single
  // backslashes again. If popen fails the result is empty and the comparison fails.
  auto jq = [&](const std::string& filter) {
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(("jq -r '" + filter + "' " + file).c_str(), "r"),
                                            pclose);
    std::string text;
    char buf[256];
    while (p && std::fgets(buf, sizeof buf, p.get())) text += buf;
    return text;
  };
  EXPECT_EQ(jq(".feeds[0].address"), "1:234/5.0\n");
  EXPECT_EQ(jq(".feeds[0].queue.packets.bytes"), "2048\n");
  EXPECT_EQ(jq(".feeds[0].queue.messages"), "2\n");
  EXPECT_EQ(jq(".feeds[0].ftpout_path"), "C:\\FTP\\OUT1\n");
  EXPECT_EQ(jq(".feeds[0].ftpout.count"), "1\n");
  // At least, not exactly: a little time passes between writing the file and reading the clock.
  EXPECT_EQ(jq(".feeds[0].ftpout.oldest_age_seconds >= 3*86400"), "true\n");
  EXPECT_EQ(jq(".feeds[1].ftpin.not_yet.count"), "1\n");
  // Nothing waits in OUT2, so there is no oldest file, and null keeps that apart from an age of 0.
  EXPECT_EQ(jq(".feeds[1].ftpout.oldest_age_seconds"), "null\n");
  EXPECT_EQ(jq(".totals.queue.not_taken.count"), "1\n");
  EXPECT_EQ(jq(".run_active"), "false\n");
}

TEST_F(StatusView, ABrokenConfigurationEndsWithItsOwnErrorlevel) {
  // Replaces the working configuration from SetUp with a single line.
  t.h.dir.Write("c/db/KESTRIX.CFG", "SYSOP Kim Larsen\r\n");
  EXPECT_EQ(t.h.Run({"-S"}), 254);
}

TEST(Status, SizesAndAgesAsPeopleReadThem) {
  EXPECT_EQ(HumanSize(0), "0 B");
  EXPECT_EQ(HumanSize(1023), "1023 B");
  EXPECT_EQ(HumanSize(1024), "1.0 KiB");
  // 12688 / 1024 is 12.39, shown to one decimal.
  EXPECT_EQ(HumanSize(12 * 1024 + 400), "12.4 KiB");
  // The shift is done in 64 bits, since 3 << 30 does not fit in a 32-bit int.
  EXPECT_EQ(HumanSize(std::int64_t{3} << 30), "3.0 GiB");
  const std::int64_t minute = std::int64_t{60} * 1000000000;
  EXPECT_EQ(HumanAge(minute), "1 minute");
  EXPECT_EQ(HumanAge(59 * minute), "59 minutes");
  EXPECT_EQ(HumanAge(60 * minute), "1 hour");
  // Ages are cut down to whole units: 47 hours are 1 day, not nearly 2.
  EXPECT_EQ(HumanAge(47 * 60 * minute), "1 day");
  EXPECT_EQ(HumanAge(12 * 24 * 60 * minute), "12 days");
}

}  // namespace
}  // namespace kestrix
