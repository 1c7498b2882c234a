// An ArcMail history file of any content gives a weekday and a sequence
// character of the day, and what is stored is read back as stored.
#include <cstddef>
#include <cstdint>

#include "host/io_error.h"
#include "kestrix/history.h"
#include "memory_host.h"

using namespace kestrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::MemoryHost m;
  m.fs.AddFile("C:\\DB\\0000fffc.INF", std::string(reinterpret_cast<const char*>(data), size));
  if (size > 0) m.clock.now.weekday = data[0] % 7;
  Run run(m.host);
  run.DefaultPath = "C:\\DB\\";
  run.LogFName = "C:\\DB\\KESTRIX.LOG";
  try {
    History h = ReadHistory(run, "0000fffc");
    FUZZ_CHECK(h.Day == DayStr[m.clock.now.weekday].substr(0, 2));
    FUZZ_CHECK(ExtNum.find(h.XNum) != std::string_view::npos);
    FUZZ_CHECK(!run.Warnings);
    StoreHistory(run, "0000fffc", h);
    History again = ReadHistory(run, "0000fffc");
    FUZZ_CHECK(again.Day == h.Day && again.XNum == FileNum(h.XNum));
  } catch (const host::IoError&) {
  }
  return 0;
}
