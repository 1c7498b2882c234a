// The group flush every file system can do: each file and each directory on
// its own. Hosts that can do better override it.
#include "host/host.h"

namespace kestrix::host {

int FileSystem::PrepareFlush(const std::string&) {
  return DOS_OK;
}

int FileSystem::DeleteIf(const std::string& path,
                         const std::function<bool(const EntryInfo&)>& still, bool* deleted) {
  *deleted = false;
  EntryInfo info;
  if (Stat(path, &info) != DOS_OK || info.directory || !still(info)) return DOS_OK;
  if (int err = Delete(path)) return err;
  *deleted = true;
  return DOS_OK;
}

int FileSystem::TakeAside(const std::string& path,
                          const std::function<bool(const EntryInfo&)>& still, bool* taken) {
  EntryInfo info;
  *taken = Stat(path, &info) == DOS_OK && !info.directory && still(info);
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
    // Through a handle that may write: Windows flushes through no other.
    int err = Open(path, OpenMode::ReadWrite, &file.handle);
    // Every file a batch flushes is one it wrote, so one refused for writing
    // has been made read-only since. POSIX flushes it through a reading
    // descriptor all the same; Windows refuses that flush, and the refusal
    // is the answer.
    if (err == DOS_ACCESS_DENIED) err = Open(path, OpenMode::Read, &file.handle);
    // A file that has gone meanwhile, alone or with its directory, has
    // nothing left to flush; any other failure to open it is a failure.
    if (err == DOS_FILE_NOT_FOUND || err == DOS_PATH_NOT_FOUND) continue;
    if (!err) err = Sync(file.handle);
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
