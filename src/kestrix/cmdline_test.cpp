/*
 * Pins the command-line parser at two levels. The option table calls ProcessCommandLine directly
 * on a Run that StartupDefaults has filled, then compares the flags and names it leaves. Help and
 * version end the run, so those tests go through the harness's Run and check the exit code and the
 * exact console text.
 */
#include "kestrix/cmdline.h"

#include <gtest/gtest.h>

#include "support/harness.h"

namespace kestrix {
namespace {

// A second copy of the lines in cmdline.cpp, each ended by a newline, so a change to the help must
// be made in both places. The two empty lines at its end count as well.
const char kHelp[] =
    "\n"
    "KESTRIX command-line options\n"
    "\n"
    "  -C = Config Filename (Default = KESTRIX.CFG)\n"
    "  -D = Debug mode\n"
    "  -H = Help (You're reading it!)\n"
    "  -I = Inbound: collect the feeds' uploads into FTPIN\n"
    "  -K = Check the configuration and its directories; change nothing\n"
    "  -P = Path to config file\n"
    "  -S = Status: what waits for each feed (-SJSON: for scripts)\n"
    "  -T = Test Mode (Does NOT Delete/Kill Messages or Files)\n"
    "  -V = Verbose Logging (Logs DEBUG info)\n"
    "\n"
    "Example: KESTRIX -PC:\\DB -CHILLCOVE.CFG -D -T\n"
    "\n"
    "\n";

// Rows fill this by position, so the order of the fields matters. The last two default to false
// and may be left off, but a row that sets check must give collect first.
struct OptionCase {
  std::vector<std::string> args;
  bool debug, test, logDebug;
  std::string configName, defaultPath;
  bool collect = false;
  bool check = false;
};

TEST(CommandLine, OptionsSetFlagsAndNames) {
  // Must equal the path StartupDefaults derives from the harness's programPath, as rows without -P
  // expect it unchanged.
  const std::string def = "C:\\DB\\";
  const OptionCase cases[] = {
      {{}, false, false, false, "KESTRIX.CFG", def},
      {{"-D"}, true, false, false, "KESTRIX.CFG", def},
      {{"/t"}, false, true, false, "KESTRIX.CFG", def},
      {{"-v", "-V"}, false, false, true, "KESTRIX.CFG", def},
      // The V of -DV is the D option's ignored argument; likewise -TEST.
      {{"-DV"}, true, false, false, "KESTRIX.CFG", def},
      {{"-TEST"}, false, true, false, "KESTRIX.CFG", def},
      {{"-I"}, false, false, false, "KESTRIX.CFG", def, true},
      {{"/i", "-t"}, false, true, false, "KESTRIX.CFG", def, true},
      {{"-k"}, false, false, false, "KESTRIX.CFG", def, false, true},
      {{"-pc:\\db"}, false, false, false, "KESTRIX.CFG", "C:\\DB\\"},
      {{"-PC:\\DB\\"}, false, false, false, "KESTRIX.CFG", "C:\\DB\\"},
      {{"-P"}, false, false, false, "KESTRIX.CFG", ""},
      // The path's own separator ends it: the files in it are named in one style.
      {{"-P/srv/fido"}, false, false, false, "KESTRIX.CFG", "/SRV/FIDO/"},
      {{"-PC:/DB"}, false, false, false, "KESTRIX.CFG", "C:/DB/"},
      {{"-PC:/DB/"}, false, false, false, "KESTRIX.CFG", "C:/DB/"},
      {{"-PC:"}, false, false, false, "KESTRIX.CFG", "C:\\"},
      {{"-C"}, false, false, false, "", def},
      {{"-Cmy.cfg"}, false, false, false, "MY.CFG", def},
      {{"-Ca.cfg", "/cb.cfg"}, false, false, false, "B.CFG", def},
      // Nothing else is understood, and nothing else says a word.
      {{"-", "/", "-X", "T", "word", "--debug", "-?x"}, false, false, false, "KESTRIX.CFG", def},
  };
  for (const OptionCase& c : cases) {
    // A new harness and Run for each row, so that no flag set by one row carries over into the
    // next.
    testing::RunHarness h;
    host::Host host{h.fs, h.console, h.clock, h.programPath};
    kestrix::Run run(host);
    StartupDefaults(run, h.programPath);
    ProcessCommandLine(run, c.args);
    std::string label = c.args.empty() ? "(none)" : c.args.front();
    EXPECT_EQ(run.Debug, c.debug) << label;
    EXPECT_EQ(run.TestMode, c.test) << label;
    EXPECT_EQ(run.LogDebug, c.logDebug) << label;
    EXPECT_EQ(run.Collect, c.collect) << label;
    EXPECT_EQ(run.Check, c.check) << label;
    EXPECT_EQ(run.ConfigFName, c.configName) << label;
    EXPECT_EQ(run.DefaultPath, c.defaultPath) << label;
    EXPECT_EQ(h.console.text, "") << label;
  }
}

TEST(CommandLine, HelpIsShownByteForByteAndEndsWithZero) {
  // "-HELP" is option H with "ELP" ignored, whereas "--HELP" is matched whole before the options
  // are looked at.
  const std::vector<std::vector<std::string>> helpLines = {
      {"-H"}, {"/h"},       {"--help"}, {"--HELP"},        {"-?"},
      {"/?"}, {"-T", "-H"}, {"-HELP"},  {"-D", "/H", "-X"}};
  for (const auto& args : helpLines) {
    testing::RunHarness h;
    EXPECT_EQ(h.Run(args), 0) << args.back();
    EXPECT_EQ(h.console.text, testing::Banner() + kHelp) << args.back();
    EXPECT_EQ(h.dir.List("c"), "") << "the help reads and writes no file";
  }
}

TEST(CommandLine, VersionShowsTheBannerAndEndsWithZero) {
  testing::RunHarness h;
  EXPECT_EQ(h.Run({"--version"}), 0);
  EXPECT_EQ(h.console.text, testing::Banner());
}

}  // namespace
}  // namespace kestrix
