/*
 * Checks the stamp texts against fixed moments, without touching the real clock. Moment builds the
 * readings that go straight to SmallDate and FullTime, while FakeClock feeds DateTimeStamp a
 * scripted sequence and counts how often it is asked.
 */
#include "misc/datetime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrix {
namespace {

host::DateTime Moment(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                      int hundredths = 0) {
  host::DateTime t;
  t.year = year;
  t.month = month;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  t.hundredths = hundredths;
  return t;
}

// Hands out the given moments one per reading, and counts the readings.
class FakeClock : public host::Clock {
 public:
  explicit FakeClock(std::vector<host::DateTime> moments) : moments_(std::move(moments)) {}
  // at() throws once the moments run out, so a reading too many fails the test instead of yielding
  // an arbitrary time.
  host::DateTime Now() override { return moments_.at(reads++); }
  void Sleep(int) override {}
  std::size_t reads = 0;

 private:
  std::vector<host::DateTime> moments_;
};

TEST(SmallDateTest, MonthDayAndTwoDigitYear) {
  // 2000 and 2107 show that a year remainder below ten keeps its leading zero.
  const std::vector<std::pair<host::DateTime, std::string>> cases = {
      {Moment(1996, 4, 6), "04/06/96"},   {Moment(1999, 12, 31), "12/31/99"},
      {Moment(2000, 1, 1), "01/01/00"},   {Moment(2026, 3, 5), "03/05/26"},
      {Moment(1980, 10, 10), "10/10/80"}, {Moment(2107, 11, 30), "11/30/07"},
  };
  for (const auto& [moment, want] : cases) {
    EXPECT_EQ(SmallDate(moment), want);
    EXPECT_EQ(SmallDate(moment).size(), 8u);
  }
}

TEST(FullTimeTest, TwentyFourHourClockWithoutHundredths) {
  // Hundredths of 99 must neither show nor round up: 23:59:59.99 stays "23:59:59".
  const std::vector<std::pair<host::DateTime, std::string>> cases = {
      {Moment(1996, 4, 6, 9, 5, 9, 99), "09:05:09"},
      {Moment(1996, 4, 6, 0, 0, 0, 0), "00:00:00"},
      {Moment(1996, 4, 6, 23, 59, 59, 99), "23:59:59"},
      {Moment(1996, 4, 6, 13, 10, 45, 50), "13:10:45"},
  };
  for (const auto& [moment, want] : cases) {
    EXPECT_EQ(FullTime(moment), want);
    EXPECT_EQ(FullTime(moment).size(), 8u);
  }
}

TEST(ClockTextTest, AStampReadsTheClockOnceForBothDateAndTime) {
  // The clock passes midnight between two readings; the stamp keeps to the
  // first, and the next stamp reads afresh.
  FakeClock clock({Moment(1999, 12, 31, 23, 59, 59, 99), Moment(2000, 1, 1, 0, 0, 0, 0)});
  EXPECT_EQ(DateTimeStamp(clock), "12/31/99 23:59:59");
  EXPECT_EQ(clock.reads, 1u);
  // A second reading inside the first stamp would have used up the midnight moment, leaving none
  // for this call.
  EXPECT_EQ(DateTimeStamp(clock), "01/01/00 00:00:00");
  EXPECT_EQ(clock.reads, 2u);
}

}  // namespace
}  // namespace kestrix
