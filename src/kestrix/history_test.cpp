/*
 * Checks the step from one sequence character to the next, then the reading and storing of the
 * .INF file through a Run built on the test harness. Each fixture test sets up a file or a
 * weekday, calls ReadHistory or StoreHistory, and looks at the result, run.Warnings and the
 * console text. Cases in a loop share one Run, so what one leaves behind must be overwritten or
 * cleared before the next.
 */
#include "kestrix/history.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/harness.h"

namespace kestrix {
namespace {

TEST(FileNum, StepsThroughTheSequenceAndWrapsAfterZ) {
  EXPECT_EQ(FileNum('1'), '2');
  EXPECT_EQ(FileNum('9'), 'a');
  EXPECT_EQ(FileNum('y'), 'z');
  EXPECT_EQ(FileNum('z'), '1');
  // All 35 characters, once each, before the sequence comes round again.
  std::string seen;
  char c = '1';
  // The step follows the append, so seen begins with 1 itself, and the 35th step takes c from z
  // back to 1.
  for (int i = 0; i < 35; ++i, c = FileNum(c)) seen += c;
  EXPECT_EQ(seen, ExtNum);
  EXPECT_EQ(c, '1');
}

class HistoryTest : public ::testing::Test {
 protected:
  HistoryTest() : host{h.fs, h.console, h.clock, h.programPath}, run(host) {
    run.DefaultPath = "C:\\DB\\";
    run.LogFName = "C:\\DB\\KESTRIX.LOG";
    h.dir.Write("c/db/KESTRIX.LOG", "");
    h.clock.now.weekday = 1;  // Monday
  }
  // Members are built in this order: host takes parts of h, and run takes host, so neither may
  // move up.
  testing::RunHarness h;
  host::Host host;
  kestrix::Run run;
};

// The stored character is stepped on only when the first two letters match today's, case included,
// and the third is in ExtNum: on a Monday "Mo3" gives 4, but "mo3", "Mo" and "MoA" give 1.
TEST_F(HistoryTest, TheNextNameFollowsTheStoredOneOnTheSameWeekdayOnly) {
  struct Case {
    const char* stored;
    int weekday;
    const char* day;
    char next;
  } cases[] = {
      {"Mo3\r\n", 1, "Mo", '4'}, {"Mo9\r\n", 1, "Mo", 'a'}, {"Moz\r\n", 1, "Mo", '1'},
      {"Tu3\r\n", 1, "Mo", '1'}, {"mo3\r\n", 1, "Mo", '1'}, {"Mo\r\n", 1, "Mo", '1'},
      {"Mo0\r\n", 1, "Mo", '1'}, {"MoA\r\n", 1, "Mo", '1'}, {"", 1, "Mo", '1'},
      {"Su5", 0, "Su", '6'},     {"Sa7\r\n", 6, "Sa", '8'},
  };
  for (const Case& c : cases) {
    h.dir.Write("c/db/0000ffff.INF", c.stored);
    h.clock.now.weekday = c.weekday;
    History history = ReadHistory(run, "0000ffff");
    EXPECT_EQ(history.Day, c.day) << c.stored;
    EXPECT_EQ(history.XNum, c.next) << c.stored;
  }
  // A line that opens but is of no use starts the day afresh without a warning.
  EXPECT_FALSE(run.Warnings);
  EXPECT_EQ(h.console.text, "");
}

TEST_F(HistoryTest, NoHistoryStartsAtOneQuietlyAndOneThatCannotBeReadWarns) {
  // A feed that never had a bundle has no history: every run would warn
  // for ever, and errorlevel 1 would mean nothing.
  const std::string warned =
      "\nWarning: Unable to open C:\\DB\\0000ffff.INF!\n"
      "Warning: Unable to retrieve ArcMail History Information!\n";
  struct Case {
    const char* name;
    bool directory;  // a directory in the history's place
    int openFails;   // a DOS error its open gives; 0: none
    bool warns;
  } cases[] = {
      {"no history file", false, 0, false},
      {"a directory by the history's name", true, 0, true},
      {"a history that refuses to open", false, host::DOS_ACCESS_DENIED, true},
      {"a history held by another program", false, host::DOS_SHARING_VIOLATION, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before may have left a file or a directory under this name.
    std::filesystem::remove_all(h.dir / "c/db/0000ffff.INF");
    h.console.text.clear();
    h.dir.Write("c/db/KESTRIX.LOG", "");
    run.Warnings = false;
    if (c.directory) h.dir.MakeDir("c/db/0000ffff.INF");
    if (c.openFails) {
      // Were this line read, XNum would be 6; the 1 expected below shows that it was not.
      h.dir.Write("c/db/0000ffff.INF", "Mo5\r\n");
      h.fs.Arm(
          testing::FaultFileSystem::Failing(testing::FsOp::Open, 1, c.openFails, "0000ffff.INF"));
    }
    History history = ReadHistory(run, "0000ffff");
    EXPECT_EQ(history.XNum, '1');
    EXPECT_EQ(run.Warnings, c.warns);
    EXPECT_EQ(h.console.text, c.warns ? warned : "");
    EXPECT_EQ(h.dir.Read("c/db/KESTRIX.LOG"),
              c.warns ? "04/06/96 21:04:00  Warning: Unable to open C:\\DB\\0000ffff.INF!\r\n"
                        "04/06/96 21:04:00  Warning: Unable to retrieve ArcMail History "
                        "Information!\r\n"
                      : "");
    h.fs.Disarm();
  }
}

TEST_F(HistoryTest, StoringWritesOneLineOrWarns) {
  // XNum is stored as it is, and ReadHistory does the stepping: this 3 would be read back on a
  // Monday as 4.
  StoreHistory(run, "0000ffff", History{"Mo", '3'});
  EXPECT_EQ(h.dir.Read("c/db/0000ffff.INF"), "Mo3\r\n");
  EXPECT_FALSE(run.Warnings);

  run.DefaultPath = "C:\\NODIR\\";
  StoreHistory(run, "0000ffff", History{"Mo", '4'});
  EXPECT_TRUE(run.Warnings);
  EXPECT_EQ(h.console.text,
            "\nWarning: Unable to rewrite C:\\NODIR\\0000ffff.INF!\n"
            "Warning: Unable to store ArcMail History Information!\n");
}

}  // namespace
}  // namespace kestrix
