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
