// The date and time texts that stamp every log line.
#pragma once

#include <string>

#include "host/host.h"

namespace kestrix {

// MM/DD/YY.
std::string SmallDate(const host::DateTime& now);
// HH:MM:SS on the 24-hour clock.
std::string FullTime(const host::DateTime& now);

// SmallDate, a blank and FullTime of one reading of the clock, so that a
// stamp taken at midnight never joins one day's date to the next day's time.
std::string DateTimeStamp(host::Clock& clock);

}  // namespace kestrix
