// Packet export: the netmail packets and file attaches that D'Bridge has
// queued for each feed go to the feed's FTP outbound directory.
#pragma once

#include "kestrix/run.h"

namespace kestrix {

// Works through every feed's packet queue file. May end the run with 253 (a
// queue file that cannot be opened) or 252 (a packet that cannot be opened).
void CheckPackets(Run& run);

}  // namespace kestrix
