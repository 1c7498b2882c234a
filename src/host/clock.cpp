// The time as the disk stamps files with it, from the standard library: the
// real clocks of both hosts use it, the tests' clocks replace it.
#include <chrono>

#include "host/host.h"

namespace kestrix::host {

std::int64_t Clock::UnixNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace kestrix::host
