// An FTP server's transfer log is written by another program and read as
// it grows: whatever a line holds, it is read as an entry or refused, and
// an entry is what the line says, and the same whatever blanks stand
// between its words; and what judges an upload's end takes any bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kestrix/uploads.h"
#include "memory_host.h"

using namespace kestrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  while (start <= bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    const std::string line = bytes.substr(start, end - start);
    if (auto e = ParseTransferLogLine(line)) {
      FUZZ_CHECK(!e->path.empty());
      FUZZ_CHECK(line.find(e->path) != std::string::npos);
      FUZZ_CHECK(e->direction == 'i' || e->direction == 'o' || e->direction == 'd');
      FUZZ_CHECK(e->status == 'c' || e->status == 'i');
      FUZZ_CHECK(!e->user.empty());
      FUZZ_CHECK(TransferLogName(e->path).size() <= e->path.size());
      // Tabs for blanks, and a CR LF end, change nothing.
      std::string tabbed = line;
      for (char& c : tabbed)
        if (c == ' ') c = '\t';
      auto again = ParseTransferLogLine(tabbed + "\r\n");
      FUZZ_CHECK(again.has_value() && again->direction == e->direction &&
                 again->status == e->status && again->user == e->user &&
                 again->when == e->when);
      FUZZ_CHECK(e->when >= -1);
    }
    start = end + 1;
  }
  // Any bytes, under either kind of name, give an answer without reading
  // past what they are.
  for (const char* name : {"06210413.PKT", "0000FFFC.MO1"}) {
    Wholeness w = UploadWholeness(name, static_cast<std::int64_t>(bytes.size()),
                                  std::string_view(bytes).substr(0, 4), bytes);
    FUZZ_CHECK(w == Wholeness::Whole || w == Wholeness::Cut || w == Wholeness::Unknown);
  }
  return 0;
}
