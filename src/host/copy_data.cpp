// The copy every file system can do: through one buffer, by Read and Write,
// passing over the source's holes where the host tells of them. Hosts that
// can move the data themselves hand each stretch of data to the kernel.
#include <algorithm>
#include <memory>

#include "host/host.h"

namespace kestrix::host {

int FileSystem::CopyData(FileHandle from, FileHandle to, std::int64_t max, Copied* copied) {
  return CopyKeepingHoles(from, to, max, copied,
                          [this](FileHandle f, FileHandle t, std::int64_t n, Copied* c) {
                            return CopyThroughBuffer(f, t, n, c);
                          });
}

int FileSystem::CopyThroughBuffer(FileHandle from, FileHandle to, std::int64_t max,
                                  Copied* copied) {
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

int FileSystem::CopyKeepingHoles(FileHandle from, FileHandle to, std::int64_t max, Copied* copied,
                                 const CopyRun& run) {
  *copied = Copied{};
  if (max <= 0) return DOS_OK;
  std::int64_t start = 0, data = 0, end = 0;
  if (int err = DataAhead(from, &start, &data, &end)) {
    copied->inRead = true;
    return err;
  }
  // Nothing to pass over within reach, or nothing known of it.
  if (start < 0 || (data == start && end - start >= max)) return run(from, to, max, copied);
  // The target's bytes beyond its end are nobody's yet: a hole there reads
  // as the zeros it stands for. Anywhere else the zeros are written.
  std::int64_t toStart = 0, toData = 0, toEnd = 0, toLength = 0;
  if (int err = DataAhead(to, &toStart, &toData, &toEnd)) return err;
  if (int err = Length(to, &toLength)) return err;
  if (toStart < 0 || toStart != toLength) return run(from, to, max, copied);

  const std::int64_t stop = start + max;
  std::int64_t at = start;
  bool passedOver = false;  // the last stretch was a hole: the target must reach past it
  for (;;) {
    const std::int64_t next = std::min(data, stop);
    if (next > at) {
      at = next;
      passedOver = true;
      if (int err = Seek(from, at)) {
        copied->inRead = true;
        return err;
      }
      if (int err = Seek(to, toStart + (at - start))) return err;
    }
    if (at >= stop || data >= end) break;
    const std::int64_t want = std::min(end, stop) - at;
    Copied part;
    int err = run(from, to, want, &part);
    copied->bytes = at - start + part.bytes;
    if (err) {
      copied->inRead = part.inRead;
      return err;
    }
    if (part.full) {
      copied->full = true;
      return DOS_OK;
    }
    at += part.bytes;
    passedOver = false;
    // Short of the stretch: the source is shorter than it was.
    if (part.bytes < want || at >= stop) break;
    std::int64_t now = 0;
    if (int err2 = DataAhead(from, &now, &data, &end)) {
      copied->inRead = true;
      return err2;
    }
  }
  copied->bytes = at - start;
  if (passedOver) {
    if (int err = Truncate(to, toStart + (at - start))) return err;
  }
  return DOS_OK;
}

}  // namespace kestrix::host
