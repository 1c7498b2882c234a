// What every file system and clock can tell of an upload: the file as Stat
// sees it, and the time from the standard library. Hosts that can see more
// (a link, a second name, another program writing) override it.
#include <chrono>

#include "host/host.h"

namespace kestrix::host {

std::int64_t Clock::UnixNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int FileSystem::Examine(const std::string& path, Examined* examined) {
  *examined = Examined{};
  if (int err = Stat(path, &examined->info)) return err;
  examined->regular = !examined->info.directory;
  return DOS_OK;
}

}  // namespace kestrix::host
