// A scratch D'Bridge tree for whole-run tests of the export stages: this
// system is 1:234/1.0 with its configuration in C:\DB, drive C: being the
// harness's scratch folder.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/harness.h"

namespace kestrix::testing {

using Lines = std::vector<std::string>;
Lines operator+(Lines a, const Lines& b);

// Console lines, each ended by "\n".
std::string Shown(const Lines& lines);

struct FeedSetup {
  std::string address = "1:234/5.0";
  std::string out = "C:\\FTP\\OUT1";
  bool crash = false, imm = false;
  std::string in = std::string();  // its own FTPIN, where it uploads; none when empty
};

struct Tree {
  // The D'Bridge directories, the feeds' outbound directories C:\FTP\OUT1
  // and OUT2, and a clock that moves on, since packet names come from it;
  // on the machine's own disk, or on `native`.
  Tree();
  explicit Tree(std::unique_ptr<host::NativeDisk> native);

  void Config(const std::vector<FeedSetup>& feeds = {FeedSetup{}},
              const std::string& logFile = "C:\\DB\\KESTRIX.LOG",
              const std::string& queue = "C:\\QUEUE", const std::string& extra = "");

  // The texts of the last run's log lines after its start-up report.
  std::string LogAfterReport(const std::string& log = "c/db/KESTRIX.LOG");
  // The console after the last start-up report.
  std::string ConsoleAfterReport();
  // The names in a directory, without the lock file every run leaves there.
  std::string ListWithoutLock(const std::string& dir);

  RunHarness h;
};

}  // namespace kestrix::testing
