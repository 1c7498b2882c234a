// The run lock on Windows: the file opened without sharing, which Windows
// lets go of with the process.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "host/cp437.h"
#include "host/disk.h"

namespace kestrix::host {

int DiskFileSystem::Lock(const std::string& path, FileHandle* file) {
  *file = FileHandle{};
  std::string host;
  bool exists = false;
  if (int err = Resolve(path, &host, &exists)) return err;
  std::u16string wide = Cp437ToUtf16(host);
  HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(wide.c_str()), GENERIC_READ, 0, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    if (e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION) return DOS_SHARING_VIOLATION;
    if (e == ERROR_PATH_NOT_FOUND) return DOS_PATH_NOT_FOUND;
    return DOS_ACCESS_DENIED;
  }
  file->value = reinterpret_cast<std::intptr_t>(h);
  return DOS_OK;
}

}  // namespace kestrix::host
