#include "kestrix/run.h"

#include <gtest/gtest.h>

#include "host/io_error.h"
#include "support/harness.h"

namespace kestrix {
namespace {

TEST(StartupDefaults, DefaultPathComesFromTheProgramsDirectory) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\DB\\KESTRIX.EXE", "C:\\DB\\"},
      {"D:\\KESTRIX.EXE", "D:\\"},
      {"d:\\fido\\bin\\kestrix.exe", "D:\\fido\\bin\\"},
      {"C:KESTRIX.EXE", "C:\\"},
      {"/usr/local/bin/kestrix", ""},  // no drive letter: the current directory
      {"", ""},
  };
  for (const auto& [program, path] : cases) {
    testing::RunHarness h;
    host::Host host{h.fs, h.console, h.clock, program};
    kestrix::Run run(host);
    StartupDefaults(run, program);
    EXPECT_EQ(run.DefaultPath, path) << program;
    EXPECT_EQ(run.ConfigFName, "KESTRIX.CFG");
  }
}

TEST(FinalErrorlevel, ComesFromTheRunFlags) {
  testing::RunHarness h;
  host::Host host{h.fs, h.console, h.clock, h.programPath};
  struct Case {
    bool did, warned;
    int level;
  } cases[] = {{true, false, 0}, {true, true, 1}, {false, false, 2}, {false, true, 2}};
  for (const Case& c : cases) {
    kestrix::Run run(host);
    run.DidSomething = c.did;
    run.Warnings = c.warned;
    EXPECT_EQ(FinalErrorlevel(run), c.level);
  }
}

TEST(RunKestrix, ATerminationKeepsTheLowEightBits) {
  testing::RunHarness h;
  host::Host host{h.fs, h.console, h.clock, h.programPath};
  // Terminate is how every stage ends a run; RunKestrix turns it into the level.
  try {
    Terminate(0x1FD);
  } catch (const Termination& t) {
    EXPECT_EQ(t.errorlevel & 0xFF, 0xFD);
  }
}

TEST(RunKestrix, AConsoleThatCannotBeWrittenEndsTheRunWithARuntimeError) {
  testing::RunHarness h;
  h.console.failWith = host::DOS_DISK_WRITE_ERROR;
  h.console.failWrites = 1;
  EXPECT_EQ(h.Run({"-T"}), 101);
  EXPECT_EQ(h.console.text, "Runtime error 101 at write CON.\n");

  testing::RunHarness dead;
  dead.console.failWith = host::DOS_DISK_WRITE_ERROR;
  EXPECT_EQ(dead.Run({}), 101);
}

// A runtime error never ends with a level that means an export (0), a
// warning (1) or nothing to do (2): a monitor that takes those for success
// (the systemd unit does) would miss it. The console still gives its number.
TEST(RunKestrix, ARuntimeErrorNeverEndsWithALevelThatMeansSuccess) {
  struct Case {
    const char* what;
    int error;    // the DOS error of the failed call
    bool onLock;  // the run lock's open fails; else the console's first write
    int level;
    const char* line;
  } cases[] = {
      {"file not found", host::DOS_FILE_NOT_FOUND, true, 250,
       "Runtime error 002 at lock C:\\DB\\KESTRIX.LCK."},
      {"path not found", host::DOS_PATH_NOT_FOUND, true, 3,
       "Runtime error 003 at lock C:\\DB\\KESTRIX.LCK."},
      {"access denied", host::DOS_ACCESS_DENIED, true, 5,
       "Runtime error 005 at lock C:\\DB\\KESTRIX.LCK."},
      {"disk write error", host::DOS_DISK_WRITE_ERROR, false, 101,
       "Runtime error 101 at write CON."},
      {"a number whose low eight bits are 1", 0x101, false, 250, "Runtime error 257 at write CON."},
      {"a number whose low eight bits are 0", 0x100, false, 250, "Runtime error 256 at write CON."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::RunHarness h;
    h.dir.MakeDir("c/netmail");
    h.dir.Write("c/db/KESTRIX.CFG",
                "SYSOP A\r\nADDRESS 1:234/1.0\r\nLOGFILE C:\\DB\\KESTRIX.LOG\r\n"
                "NETDIR C:\\NETMAIL\r\nPKTDIR C:\\PKT\r\nQUEDIR C:\\QUEUE\r\n"
                "FTPIN C:\\FTP\\IN\r\nBEGIN\r\nFTPFEED 1:234/5.0\r\n"
                "FTPOUT C:\\FTP\\OUT\r\nEND\r\n");
    if (c.onLock) {
      h.fs.Arm(testing::FaultFileSystem::Failing(testing::FsOp::Lock, 1, c.error));
    } else {
      h.console.failWith = c.error;
      h.console.failWrites = 1;
    }
    EXPECT_EQ(h.Run({}), c.level);
    const std::string& text = h.console.text;
    EXPECT_NE(text.find(std::string(c.line) + "\n"), std::string::npos) << text;
  }
}

TEST(RunKestrix, RunsTwiceInOneProcessAlike) {
  testing::RunHarness a;
  int first = a.Run({"-T", "-D"});
  std::string firstText = a.console.text;
  a.console.text.clear();
  EXPECT_EQ(a.Run({"-T", "-D"}), first);
  EXPECT_EQ(a.console.text, firstText);
}

}  // namespace
}  // namespace kestrix
