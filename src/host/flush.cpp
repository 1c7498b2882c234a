// The group flush every file system can do: each file and each directory on
// its own. Hosts that can do better override it.
#include "host/host.h"

namespace kestrix::host {

int FileSystem::PrepareFlush(const std::string&) {
  return DOS_OK;
}

int FileSystem::CreateUnnamed(const std::string&, FileHandle* file) {
  *file = FileHandle{};
  return DOS_ACCESS_DENIED;
}

int FileSystem::LinkUnnamed(FileHandle, const std::string&) {
  return DOS_ACCESS_DENIED;
}

int FileSystem::Flush(const std::vector<std::string>& files,
                      const std::vector<std::string>& directories, std::string* failed) {
  for (const std::string& path : files) {
    ScopedFile file(*this);
    // A file that has gone meanwhile has nothing left to flush.
    if (Open(path, OpenMode::Read, &file.handle) != DOS_OK) continue;
    int err = Sync(file.handle);
    if (!err) err = file.Close();
    if (err) {
      *failed = path;
      return err;
    }
  }
  for (const std::string& dir : directories) {
    if (int err = SyncDir(dir)) {
      *failed = dir;
      return err;
    }
  }
  return DOS_OK;
}

}  // namespace kestrix::host
