// KESTRIX: hands the mail that D'Bridge has queued for FTP feeds to their
// FTP outbound directories.
#include <csignal>
#include <string>
#include <vector>

#include "host/disk.h"
#include "kestrix/run.h"

int main(int argc, char** argv) {
#ifdef SIGPIPE
  // A closed standard output is a write error to report, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  using namespace kestrix;
  auto console = host::MakeConsole();
  auto clock = host::MakeClock();
  host::DiskFileSystem fs(host::EnvironmentDriveMap());
  host::Host h{fs, *console, *clock, host::ProgramPath()};
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return RunKestrix(args, h);
}
