// The configuration file: this system's address, paths and FTP feeds.
#pragma once

#include "kestrix/run.h"

namespace kestrix {

// Reads DefaultPath + ConfigFName to its end and fills the settings and the
// feed table. Returns only when the file was complete; every error is shown
// on the console and ends the run with 245, 254 or 255.
void ReadConfig(Run& run);

}  // namespace kestrix
