// The date and time texts that stamp every log line.
#pragma once

#include <string>

#include "host/host.h"

namespace kestrix {

// MM/DD/YY, read from the clock at the call.
std::string SmallDate(host::Clock& clock);
// HH:MM:SS on the 24-hour clock, read from the clock at the call.
std::string FullTime(host::Clock& clock);

// The same texts for a given moment.
std::string SmallDate(const host::DateTime& now);
std::string FullTime(const host::DateTime& now);

}  // namespace kestrix
