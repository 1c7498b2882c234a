// The report at the start of a run: this system, its paths, its feeds and
// the netmail directory, in the log and on the console.
#pragma once

#include "kestrix/run.h"

namespace kestrix {

void StartupReport(Run& run);

}  // namespace kestrix
