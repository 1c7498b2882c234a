// Runs the whole program in this process on a scratch tree, with a fixed
// clock and a console that keeps every byte.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/disk.h"
#include "support/fakes.h"
#include "support/scratch.h"

namespace kestrix::testing {

class RunHarness {
 public:
  // Drive C: is the scratch directory's "c" folder, on the machine's own
  // disk as MakeNativeDisk makes it, or on `native`.
  RunHarness();
  explicit RunHarness(std::unique_ptr<host::NativeDisk> native);

  // Runs the program with these parameters; returns its errorlevel.
  int Run(const std::vector<std::string>& args);

  ScratchDir dir;
  FixedClock clock;
  CaptureConsole console;
  host::DiskFileSystem disk;
  FaultFileSystem fs;
  std::string programPath = "C:\\DB\\KESTRIX.EXE";
};

// The banner every run starts with.
std::string Banner();

}  // namespace kestrix::testing
