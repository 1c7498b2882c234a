#include "kestrix/log.h"

#include <gtest/gtest.h>

#include "host/io_error.h"
#include "support/harness.h"

namespace kestrix {
namespace {

using testing::FaultFileSystem;
using testing::FsOp;

class LogTest : public ::testing::Test {
 protected:
  LogTest() : host{h.fs, h.console, h.clock, h.programPath}, run(host) {
    h.clock.now = {1996, 4, 6, 6, 21, 4, 0, 0};
    run.LogFName = "C:\\KESTRIX.LOG";
  }

  int ErrorOf(void (*f)(kestrix::Run&), std::string* place = nullptr) {
    try {
      f(run);
    } catch (const host::IoError& e) {
      if (place) *place = e.place;
      return e.code;
    }
    return 0;
  }

  testing::RunHarness h;
  host::Host host;
  kestrix::Run run;
};

constexpr char kStamp[] = "04/06/96 21:04:00  ";

TEST_F(LogTest, LinesAreStampedAndCutAt255) {
  h.dir.Write("c/KESTRIX.LOG", "");
  Log(run, "short");
  Log(run, std::string(300, 'x'));
  std::string longLine = kStamp + std::string(255 - 19, 'x');
  EXPECT_EQ(h.dir.Read("c/KESTRIX.LOG"), std::string(kStamp) + "short\r\n" + longLine + "\r\n");
  EXPECT_EQ(h.fs.OpenFiles(), 0) << "the log is closed after every line";
}

TEST_F(LogTest, ALineWrittenAcrossMidnightCarriesTheDateAndTimeOfOneMoment) {
  // The clock moves on a hundredth at every reading; a stamp made of two
  // readings would join one day's date to the next day's time.
  struct Case {
    host::DateTime start;
    const char* first;
    const char* second;
  } cases[] = {
      {{1996, 4, 6, 6, 23, 59, 59, 99}, "04/06/96 23:59:59", "04/07/96 00:00:00"},
      {{1999, 12, 31, 5, 23, 59, 59, 99}, "12/31/99 23:59:59", "01/01/00 00:00:00"},
  };
  h.dir.Write("c/KESTRIX.LOG", "");
  std::string want;
  for (const Case& c : cases) {
    h.clock.now = c.start;
    h.clock.step = 1;
    Log(run, "last line of the day");
    Log(run, "first line of the next");
    want += std::string(c.first) + "  last line of the day\r\n" + c.second +
            "  first line of the next\r\n";
  }
  EXPECT_EQ(h.dir.Read("c/KESTRIX.LOG"), want);
}

TEST_F(LogTest, AnEmptyLogNameWritesStampedLinesToStandardOutput) {
  run.LogFName.clear();
  OpenLog(run);
  Report(run, "Begin");
  EXPECT_EQ(h.console.text, std::string(kStamp) + "Begin\nBegin\n");
  EXPECT_EQ(h.dir.List("c"), "");
}

TEST_F(LogTest, DetailLinesAreGatedOnEachSide) {
  h.dir.Write("c/KESTRIX.LOG", "");
  run.LogDebug = true;
  Detail(run, "to the log only");
  run.LogDebug = false;
  run.Debug = true;
  Detail(run, "to the console only");
  EXPECT_EQ(h.dir.Read("c/KESTRIX.LOG"), std::string(kStamp) + "to the log only\r\n");
  EXPECT_EQ(h.console.text, "to the console only\n");
}

TEST_F(LogTest, AStoppedRunLogsItsLinesWithTheErrorlevelAndShowsThemWithout) {
  h.dir.Write("c/KESTRIX.LOG", "");
  try {
    StopRun(run, {"Unable to open X!", "Regenerate your D'Bridge outbound Queue!"}, 253);
    ADD_FAILURE() << "StopRun returned";
  } catch (const Termination& t) {
    EXPECT_EQ(t.errorlevel, 253);
  }
  EXPECT_EQ(h.dir.Read("c/KESTRIX.LOG"), std::string(kStamp) + "Unable to open X!\r\n" + kStamp +
                                             "Regenerate your D'Bridge outbound Queue!\r\n" +
                                             kStamp + "Exiting with errorlevel = 253\r\n");
  EXPECT_EQ(h.console.text, "\nUnable to open X!\nRegenerate your D'Bridge outbound Queue!\n");
}

TEST_F(LogTest, UnhandledLogFailuresCarryTheirDosNumber) {
  // A log whose directory went away during the run is not made again.
  std::string place;
  EXPECT_EQ(ErrorOf(
                [](kestrix::Run& r) {
                  r.LogFName = "C:\\GONE\\KESTRIX.LOG";
                  Log(r, "x");
                },
                &place),
            host::DOS_PATH_NOT_FOUND);
  EXPECT_EQ(place, "append C:\\GONE\\KESTRIX.LOG");
  EXPECT_EQ(h.dir.List("c"), "");
  run.LogFName = "C:\\KESTRIX.LOG";

  // A full disk while writing a line.
  h.dir.Write("c/KESTRIX.LOG", "before\r\n");
  h.fs.Arm(FaultFileSystem::ShortWrite(1, 2));
  EXPECT_EQ(ErrorOf([](kestrix::Run& r) { Log(r, "x"); }), host::DOS_DISK_WRITE_ERROR);

  // A log in a directory that does not exist cannot be made.
  run.LogFName = "C:\\NODIR\\KESTRIX.LOG";
  EXPECT_EQ(ErrorOf(OpenLog, &place), host::DOS_PATH_NOT_FOUND);
  EXPECT_EQ(place, "create C:\\NODIR\\KESTRIX.LOG");
}

TEST_F(LogTest, ALogThatExistsButCannotBeOpenedIsNeverTruncated) {
  std::string path = h.dir.Write("c/KESTRIX.LOG", "a year of history\r\n");
  testing::MakeReadOnly(path);
  EXPECT_EQ(ErrorOf(OpenLog), host::DOS_ACCESS_DENIED);
  EXPECT_EQ(h.dir.Read("c/KESTRIX.LOG"), "a year of history\r\n");

  // Any other failure to open it (here too many open files) is reported as
  // itself, not mended by making a new, empty log.
  h.fs.Arm(FaultFileSystem::Failing(FsOp::Open, 1, host::DOS_TOO_MANY_OPEN_FILES));
  run.LogFName = "C:\\OTHER.LOG";
  h.dir.Write("c/OTHER.LOG", "kept\r\n");
  std::string place;
  EXPECT_EQ(ErrorOf(OpenLog, &place), host::DOS_TOO_MANY_OPEN_FILES);
  EXPECT_EQ(place, "append C:\\OTHER.LOG");
  EXPECT_EQ(h.dir.Read("c/OTHER.LOG"), "kept\r\n");
}

TEST(Printable, OutsideTextShowsEveryByteAndOnlyCp437sCharactersAsThemselves) {
  struct Case {
    std::string outside, shown;
  } cases[] = {
      {"0A0B0C0D.PKT", "0A0B0C0D.PKT"},
      {"NL\n.PKT", "NL<0A>.PKT"},
      {"CR\r.PKT", "CR<0D>.PKT"},
      {"\x1b[31mRED", "<1B>[31mRED"},
      {std::string("A\0B", 3), "A<00>B"},
      {"\x01\x07\x08\x09\x10\x1a\x1f", "<01><07><08><09><10><1A><1F>"},
      {"DEL\x7f", "DEL<7F>"},
      // CP437's upper half is text of the log and the console: it stays,
      // but its blank (0xFF) would pass for a space.
      {"\x80\x9b\xe1\xe5\xfe.PKT", "\x80\x9b\xe1\xe5\xfe.PKT"},
      {"\xc3\x84.PKT", "\xc3\x84.PKT"},  // UTF-8 bytes, shown as the CP437 they are here
      {"A\xff"
       "B A",
       "A<FF>B A"},
      // The escape's own mark: a name spelt as an escape stays told apart.
      {"A<0A>.PKT", "A<3C>0A>.PKT"},
      {"<", "<3C>"},
      {">", ">"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Printable(c.outside), c.shown) << c.shown;
  // No two texts look alike, and no control byte or blank of 0xFF is left.
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string shown = Printable(all);
  for (char c : shown) {
    const auto u = static_cast<unsigned char>(c);
    EXPECT_TRUE(u >= 0x20 && u != 0x7F && u != 0xFF) << int{u};
  }
  EXPECT_NE(Printable("\n"), Printable("<0A>"));
}

}  // namespace
}  // namespace kestrix
