/*
 * Builds a scratch tree, a disk layer and a fault layer over it, and calls the program's entry
 * point in this process, so a test can look at the console and files afterwards.
 */
#include "support/harness.h"

#include <utility>

#include "kestrix/run.h"
#include "kestrix/version.h"

namespace kestrix::testing {

RunHarness::RunHarness() : RunHarness(host::MakeNativeDisk()) {}

RunHarness::RunHarness(std::unique_ptr<host::NativeDisk> native)
    : disk(std::move(native),
           [this](char letter) -> std::optional<std::string> {
             // Runs on lookup, after construction; other letters stay unmapped.
             if (letter == 'C') return dir / "c";
             return std::nullopt;
           }),
      fs(disk) {
  dir.MakeDir("c");
}

int RunHarness::Run(const std::vector<std::string>& args) {
  host::Host h{fs, console, clock, programPath};
  return RunKestrix(args, h);
}

std::string Banner() {
  return "\nKESTRIX - v" + std::string(Version) +
         " by the KESTRIX team\nCompiled: April 6, 1996\n"
         "Copyright (C) 1996-2026 the KESTRIX team. All rights reserved.\n";
}

}  // namespace kestrix::testing
