// Runs the real program as a batch file would, and collects what it prints.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kestrix::testing {

struct Outcome {
  int status = -1;  // the errorlevel, or -1 when it did not exit normally
  std::string out;  // its standard output
};

// In a child process: becomes the kestrix binary with these parameters.
[[noreturn]] void ExecProgram(const std::vector<std::string>& args);

// Runs the kestrix binary with these parameters in `cwd`, with the given
// environment variables added.
Outcome RunProgram(const std::vector<std::string>& args, const std::string& cwd = ".",
                   const std::vector<std::pair<std::string, std::string>>& env = {});

}  // namespace kestrix::testing
