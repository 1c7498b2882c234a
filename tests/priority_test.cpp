// The priority each console line carries for a log collector that files
// lines by it (the journal, through systemd's stream): `journalctl -p
// warning` must list the warnings and errors of a run, and nothing else.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "kestrix/log.h"
#include "support/tree.h"

namespace kestrix {
namespace {

// The word "error" alone does not decide: "Move Error" at the end of a line and "An error occured"
// are warnings, while "Error:", "Runtime error" and "Terminating:" at the start are errors. An
// empty line counts as information. "Unable to open" is a warning here, yet the run below that
// ends at level 251 shows the same words as <3>, so the text is not all that settles a mark in a
// run.
TEST(LinePriority, TheLinesOwnWordsTellIt) {
  const std::pair<const char*, int> cases[] = {
      {"Warning: Unable to open C:\\DB\\0000fffc.INF!", kWarning},
      {"WARNING: Can't delete XMail C:\\QUEUE\\N-00106I.005", kWarning},
      {"Unable to open C:\\PKT\\N-00106I.005!", kWarning},
      {"Outbound XMail : Move Error", kWarning},
      {"An error occured during packet move to C:\\FTP\\OUT!", kWarning},
      {"Error: Invalid FidoNet address 1:2 in configuration file!", kError},
      {"Runtime error 002 at lock C:\\DB\\KESTRIX.LCK.", kError},
      {"Terminating: Errorlevel = 255", kError},
      {"C:\\DB\\KESTRIX.CFG file is missing!", kError},
      {"Outbound XMail : Moved N-00106I.005 \x10 C:\\FTP\\OUT1\\0000fffc.Mo1, 6b", kInfo},
      {"No outbound packets found.", kInfo},
      {"Another KESTRIX run is active; nothing done.", kInfo},
      {"", kInfo},
  };
  for (const auto& [text, priority] : cases) EXPECT_EQ(LinePriority(text), priority) << text;
}

// The console of a whole run as the journal would read it: every line with
// text has its priority first.
std::string Marked(testing::Tree& t, const std::vector<std::string>& args, int* level) {
  // Switched on before the run, because the marks are part of the text the run leaves on the
  // console.
  t.h.console.marked = true;
  *level = t.h.Run(args);
  return t.h.console.text;
}

// The lines of `text` with priority 4 or 3, as `journalctl -p warning` lists them.
std::string Listed(const std::string& text) {
  std::istringstream lines(text);
  std::string line, out;
  // getline takes the line end off and the loop puts one back, so a last line without an end gains
  // one. rfind from position 0 accepts a mark only at the very start; a "<4>" further along does
  // not count.
  while (std::getline(lines, line))
    if (line.rfind("<3>", 0) == 0 || line.rfind("<4>", 0) == 0) out += line + "\n";
  return out;
}

TEST(LinePriority, AWholeRunMarksExactlyItsWarningsAndErrors) {
  struct Case {
    const char* what;
    void (*set)(testing::Tree&);
    int level;
    // The whole listing in order, so an extra, missing or moved line fails the case; "" demands a
    // run with no warning or error.
    const char* listed;
  } cases[] = {
      {"a clean export", [](testing::Tree& t) { t.h.dir.Write("c/queue/N-00106I.005", "b"); }, 0,
       ""},
      {"a history that cannot be read, and a bundle that cannot be deleted",
       [](testing::Tree& t) {
         // A directory standing where the history file belongs makes both the reading and the
         // rewriting fail without an armed fault; the deletion below needs one.
         t.h.dir.MakeDir("c/db/0000fffc.INF");
         t.h.dir.Write("c/queue/N-00106I.005", "b");
         t.h.fs.Arm(testing::FaultFileSystem::Failing(testing::FsOp::Delete, 1, 5, "N-00106I.005"));
       },
       1,
       "<4>Warning: Unable to open C:\\DB\\0000fffc.INF!\n"
       "<4>Warning: Unable to retrieve ArcMail History Information!\n"
       "<4>Warning: Unable to rewrite C:\\DB\\0000fffc.INF!\n"
       "<4>Warning: Unable to store ArcMail History Information!\n"
       "<4>WARNING: Can't delete XMail C:\\QUEUE\\N-00106I.005\n"
       "<4>Duplicates Net/Echomail will result.\n"},
      {"a general queue file that cannot be opened",
       [](testing::Tree& t) {
         t.h.dir.Write("c/queue/Q-00106I.005", "N T C:\\FILES\\X.ZIP X.ZIP\r\n");
         t.h.fs.Arm(testing::FaultFileSystem::Failing(testing::FsOp::Open, 1, 5, "Q-00106I.005"));
       },
       251,
       "<3>Unable to open C:\\QUEUE\\Q-00106I.005!\n"
       "<3>Regenerate your D'Bridge outbound Queue!\n"},
      {"an attach whose file is gone",
       [](testing::Tree& t) {
         // Only the queue line is written, not the file it names. Its messages begin like those of
         // the case above, but there the run ends at 251 with <3> and here at 2 with <4>.
         t.h.dir.Write("c/pkt/Q-00106I.005", "N T C:\\FILES\\GONE.ZIP GONE.ZIP\r\n");
       },
       2,
       "<4>Unable to open C:\\FILES\\GONE.ZIP!\n"
       "<4>Regenerate your D'Bridge outbound Queue!\n"
       "<4>Does this file still exists?\n"},
      {"no configuration",
       [](testing::Tree& t) { std::filesystem::remove(t.h.dir / "c/db/KESTRIX.CFG"); }, 255,
       "<3>C:\\DB\\KESTRIX.CFG file is missing!\n"
       "<3>Please consult the documentation for help on creating one.\n"},
      {"a runtime error",
       [](testing::Tree& t) {
         t.h.fs.Arm(testing::FaultFileSystem::Failing(testing::FsOp::Lock, 1, 2));
       },
       250, "<3>Runtime error 002 at lock C:\\DB\\KESTRIX.LCK.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::Tree t;
    // Config comes before the case's own set-up, since one case removes the configuration file
    // again. The tree is new each time, so no file or armed fault reaches the next case.
    t.Config();
    c.set(t);
    // No case expects -1, so a level that was never filled in cannot pass.
    int level = -1;
    const std::string text = Marked(t, {}, &level);
    EXPECT_EQ(level, c.level) << text;
    EXPECT_EQ(Listed(text), c.listed) << text;
    // The rest is marked too, as what it is.
    EXPECT_NE(text.find("<6>Obtaining configuration information ...\n"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace kestrix
