// The copy every file system can do: through one buffer, by Read and Write.
// Hosts that can move the data themselves override it.
#include <algorithm>
#include <memory>

#include "host/host.h"

namespace kestrix::host {

int FileSystem::CopyData(FileHandle from, FileHandle to, std::int64_t max, Copied* copied) {
  *copied = Copied{};
  if (max <= 0) return DOS_OK;
  const std::size_t size = static_cast<std::size_t>(
      std::min<std::int64_t>(max, static_cast<std::int64_t>(COPY_BUFFER_SIZE)));
  // On the heap: too large for a thread's stack on every platform.
  std::unique_ptr<char[]> buffer(new char[size]);
  while (copied->bytes < max) {
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::int64_t>(max - copied->bytes, static_cast<std::int64_t>(size)));
    std::size_t got = 0;
    if (int err = Read(from, buffer.get(), want, &got)) {
      copied->inRead = true;
      return err;
    }
    if (got == 0) break;
    std::size_t put = 0;
    int err = Write(to, buffer.get(), got, &put);
    copied->bytes += static_cast<std::int64_t>(put);
    if (err) return err;
    if (put < got) {
      copied->full = true;
      break;
    }
  }
  return DOS_OK;
}

}  // namespace kestrix::host
