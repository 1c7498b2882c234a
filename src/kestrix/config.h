// The configuration file: this system's address, paths and FTP feeds.
#pragma once

#include "kestrix/run.h"

namespace kestrix {

// Reads DefaultPath + ConfigFName to its end and fills the settings and the
// feed table. Returns only when the file was complete; every error is shown
// on the console and ends the run with 245, 254 or 255.
// With -K (Run::Check) it goes on past an error to the next line, and past
// missing keywords, keeping the first error's errorlevel in CheckErrorlevel.
void ReadConfig(Run& run);

// -K, after ReadConfig: shows the settings and feeds as read, and whether
// each directory a run uses is there and usable; ends the run with 0, the
// first configuration error's errorlevel, 245 when the NETDIR cannot be
// used, or 1 for any other directory problem. No lock, no log, no change.
[[noreturn]] void CheckConfig(Run& run);

}  // namespace kestrix
