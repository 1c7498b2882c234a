// What every file system can tell of an upload: the file as Stat sees it.
// Hosts that can see more (a link, a second name, another program writing)
// override it.
#include "host/host.h"

namespace kestrix::host {

int FileSystem::Examine(const std::string& path, Examined* examined) {
  *examined = Examined{};
  if (int err = Stat(path, &examined->info)) return err;
  examined->regular = !examined->info.directory;
  return DOS_OK;
}

}  // namespace kestrix::host
