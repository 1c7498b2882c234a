// Names for exported netmail packets: day, hour, minute, then the first digit
// of the seconds and of the hundredths, and ".PKT". 03090574.PKT for
// 09:05:07.42 on the 3rd. Not unique by itself: the caller asks again while
// the name is taken.
#pragma once

#include <string>

#include "host/host.h"

namespace kestrix {

std::string PacketName(const host::DateTime& now);
std::string PacketName(host::Clock& clock);

}  // namespace kestrix
