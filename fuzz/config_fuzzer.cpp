// The configuration reader on any file at all: it reads it to the end or
// stops the run with its errorlevel, and what it fills stays in bounds.
#include <cstddef>
#include <cstdint>

#include "host/io_error.h"
#include "kestrix/config.h"
#include "memory_host.h"

using namespace kestrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::MemoryHost m;
  m.fs.AddFile("C:\\DB\\KESTRIX.CFG", std::string(reinterpret_cast<const char*>(data), size));
  Run run(m.host);
  run.DefaultPath = "C:\\DB\\";
  run.ConfigFName = "KESTRIX.CFG";
  try {
    ReadConfig(run);
  } catch (const Termination& t) {
    FUZZ_CHECK(t.errorlevel == 245 || t.errorlevel == 254 || t.errorlevel == 255);
    return 0;
  } catch (const host::IoError&) {
    return 0;
  }
  int feeds = FeedCount(run);
  FUZZ_CHECK(feeds >= 0 && feeds <= MAXFEEDS);
  for (const std::string* s :
       {&run.SysopName, &run.PacketPath, &run.QuePath, &run.LogFName, &run.NetPath, &run.FTPInPath})
    FUZZ_CHECK(s->size() <= 255);
  for (int slot = 1; slot <= feeds; ++slot) {
    const FeedRecord& f = run.Feed(slot);
    FUZZ_CHECK(f.FTPOutPath.size() <= 242 && f.FTPInPath.size() <= 242);
    FUZZ_CHECK(f.FTPFName.size() <= 255);
  }
  return 0;
}
