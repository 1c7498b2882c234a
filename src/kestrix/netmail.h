// The netmail directory scan: how many stored messages there are and the
// range of their numbers, for the start-up report.
#pragma once

#include "kestrix/run.h"

namespace kestrix {

// Sets ActiveMsgs, LowMsg and HighMsg from the names NetPath\*.MSG. A missing
// or unreadable directory counts as an empty one.
void FindHighMsg(Run& run);

}  // namespace kestrix
