// What every FileSystem can do with its own calls: the group flush (each
// file and each directory on its own), a rename that looks before it
// replaces, an open that proves nothing. Hosts that can do better override.
#include "host/host.h"

namespace kestrix::host {

int FileSystem::PrepareFlush(const std::string&) {
  return DOS_OK;
}

int FileSystem::RenameNew(const std::string& from, const std::string& to) {
  EntryInfo info;
  if (int err = Stat(to, &info); err != DOS_FILE_NOT_FOUND) return err ? err : DOS_FILE_EXISTS;
  return Rename(from, to);
}

int FileSystem::StoredName(const std::string& path, std::string* name) {
  const std::size_t cut = path.find_last_of("\\/:");
  *name = cut == std::string::npos ? path : path.substr(cut + 1);
  return DOS_OK;
}

int FileSystem::OpenAlone(const std::string& path, FileHandle* file, bool* proven) {
  *proven = false;
  return Open(path, OpenMode::Read, file);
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
