// What waits for each feed: in D'Bridge's queue, uncollected in its FTPOUT,
// uploaded to its FTPIN; shown with -S. What waits in an FTPOUT is counted
// here for the run's warning about it too (stale.h).
#pragma once

#include <cstdint>
#include <string>

#include "kestrix/run.h"

namespace kestrix {

// The files under a real name in a directory (no hidden temporary, no
// directory): how many, their bytes, and the time of the oldest change
// (nanoseconds since 1970; 0 when there is none).
struct Waiting {
  std::int64_t files = 0;
  std::int64_t bytes = 0;
  std::int64_t oldestNs = 0;
};
Waiting WaitingIn(Run& run, const std::string& dir);

// A size as people read it: "512 B", "12.4 KiB", "3.0 MiB", "1.2 GiB".
std::string HumanSize(std::int64_t bytes);
// An age as people read it: "45 minutes", "5 hours", "1 day", "12 days".
std::string HumanAge(std::int64_t ns);

// -S: what waits for each feed, read and changed nothing; `json` for the
// form scripts read. `runActive`: a run holds the lock meanwhile.
void ShowStatus(Run& run, bool json, bool runActive);

}  // namespace kestrix
