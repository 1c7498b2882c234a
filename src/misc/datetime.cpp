/*
 * Turns a clock reading into fixed-width log stamp texts, with IntStr putting the leading zeros
 * in.
 */
#include "misc/datetime.h"

#include <cstdint>

#include "misc/misc.h"

namespace kestrix {

namespace {

std::string Two(int n) {
  return IntStr(static_cast<std::int16_t>(n), 2);
}

}  // namespace

std::string SmallDate(const host::DateTime& now) {
  // The remainder drops the century, so 1996 gives "96" and 2107 gives "07".
  return Two(now.month) + "/" + Two(now.day) + "/" + Two(now.year % 100);
}

std::string FullTime(const host::DateTime& now) {
  return Two(now.hour) + ":" + Two(now.minute) + ":" + Two(now.second);
}

std::string DateTimeStamp(host::Clock& clock) {
  const host::DateTime now = clock.Now();
  return SmallDate(now) + " " + FullTime(now);
}

}  // namespace kestrix
