// With STALE n: the feeds that do not fetch what waits for them in their
// FTPOUT are named, so that a sysop hears of a feed gone quiet before its
// mail is old.
#pragma once

#include "kestrix/run.h"

namespace kestrix {

// One warning line for each feed whose FTPOUT holds a file older than n
// days, naming the feed, the count, the bytes and the oldest file's age.
// It sets no run flag.
void WarnStale(Run& run);

}  // namespace kestrix
