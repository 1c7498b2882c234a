/*
 * Checks packet names against fixed times, with one-digit and two-digit values in the fields.
 */
#include "fidonet/packet_name.h"

#include <gtest/gtest.h>

namespace kestrix {
namespace {

TEST(PacketName, DayHourMinuteAndTheFirstDigitsOfSecondsAndHundredths) {
  // Padding and cutting differ: in the first case minute 5 becomes 05, but second 7 stays 7 and
  // hundredths 42 become 4.
  struct Case {
    int day, hour, minute, second, hundredths;
    const char* name;
  } cases[] = {
      {3, 9, 5, 7, 42, "03090574.PKT"},    {21, 14, 30, 45, 8, "21143048.PKT"},
      {1, 0, 0, 0, 0, "01000000.PKT"},     {31, 23, 59, 59, 99, "31235959.PKT"},
      {9, 10, 10, 10, 10, "09101011.PKT"},
  };
  for (const Case& c : cases) {
    host::DateTime now;
    now.day = c.day;
    now.hour = c.hour;
    now.minute = c.minute;
    now.second = c.second;
    now.hundredths = c.hundredths;
    EXPECT_EQ(PacketName(now), c.name);
  }
}

}  // namespace
}  // namespace kestrix
