// The command line: options C, D, H, I, K, P, S, T and V.
#pragma once

#include <string>
#include <vector>

#include "kestrix/run.h"

namespace kestrix {

// Reads the parameters first to last. Sets the flags, ConfigFName and
// DefaultPath, or shows the help and ends the run with errorlevel 0.
// Parameters it does not know are passed over without a word.
void ProcessCommandLine(Run& run, const std::vector<std::string>& args);

}  // namespace kestrix
