// The run lock on POSIX: flock, which the kernel drops with the process.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "host/disk.h"

namespace kestrix::host {

int DiskFileSystem::Lock(const std::string& path, FileHandle* file) {
  *file = FileHandle{};
  std::string host;
  bool exists = false;
  if (int err = Resolve(path, &host, &exists)) return err;
  int fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);  // a lock needs no write access
  if (fd < 0) return errno == ENOENT ? DOS_PATH_NOT_FOUND : DOS_ACCESS_DENIED;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int e = errno;
    ::close(fd);
    return e == EWOULDBLOCK ? DOS_SHARING_VIOLATION : DOS_ACCESS_DENIED;
  }
  file->value = fd;
  return DOS_OK;
}

}  // namespace kestrix::host
