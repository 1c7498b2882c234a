// Preloaded into KESTRIX by the benchmark (LD_PRELOAD) to race its copies
// through its own buffer, by read and write, against the kernel's copy: the
// kernel's copy is refused as a kernel without it refuses it, and KESTRIX
// copies the way a host without it does. The copies are as durable as ever.
#include <sys/types.h>

#include <cerrno>
#include <cstddef>

extern "C" ssize_t copy_file_range(int, loff_t*, int, loff_t*, std::size_t, unsigned) {
  errno = ENOSYS;
  return -1;
}
