// A host for the fuzz targets that lives in memory: the DOS file system over
// a memory disk, a clock that stands still and a console that throws its
// text away. Tens of thousands of runs a second and nothing left on the disk.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "host/host.h"
#include "host/memory_disk.h"

namespace kestrix::fuzzing {

// The program's DOS layer over a disk in memory whose names keep their case
// and compare exactly, so that fuzzed runs take the same look-ups in any
// case as on POSIX.
using MemoryFileSystem = host::MemoryFileSystem;

class StillClock : public host::Clock {
 public:
  // Moves on a hundredth of a second at every reading, so that the names
  // made from the time change and a search for a free one ends.
  host::DateTime Now() override {
    host::DateTime t = now;
    if (++now.hundredths == 100) {
      now.hundredths = 0;
      if (++now.second == 60) {
        now.second = 0;
        now.minute = (now.minute + 1) % 60;
      }
    }
    return t;
  }
  void Sleep(int) override {}
  host::DateTime now{1996, 4, 8, 1, 21, 4, 0, 0};
};

class NullConsole : public host::Console {
 public:
  int Write(std::string_view) override { return 0; }
  int EndLine() override { return 0; }
  void Beep() override {}
};

// Everything one fuzzed run needs of a host.
struct MemoryHost {
  MemoryFileSystem fs;
  StillClock clock;
  NullConsole console;
  host::Host host{fs, console, clock, "C:\\DB\\KESTRIX.EXE"};
};

// A check that the fuzzer reports as a crash.
#define FUZZ_CHECK(cond)                                                            \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

}  // namespace kestrix::fuzzing
