// The real program, run as a sysop's batch file runs it.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <string>
#include <vector>

#include "kestrix/version.h"
#include "support/harness.h"
#include "support/process_posix.h"
#include "support/scratch.h"

namespace kestrix {
namespace {

using testing::Outcome;
using testing::RunProgram;

const std::string kBanner = testing::Banner();

TEST(Binary, HelpInEveryFormPrintsRawCp437AndExitsZero) {
  testing::ScratchDir dir;
  for (const char* form : {"-H", "/h", "--help", "-?", "/?"}) {
    Outcome o = RunProgram({form}, dir.Path().string());
    EXPECT_EQ(o.status, 0) << form;
    // Standard output is a pipe here, so the beta sign stays one byte.
    EXPECT_EQ(o.out.substr(0, kBanner.size()), kBanner) << form;
    EXPECT_NE(o.out.find("  -T = Test Mode (Does NOT Delete/Kill Messages or Files)\n"),
              std::string::npos);
  }
  EXPECT_EQ(dir.List(), "") << "help must not touch the current directory";
}

TEST(Binary, VersionPrintsTheBanner) {
  Outcome o = RunProgram({"--version"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, kBanner);
}

// The program's output on a terminal, read through a pseudo-terminal.
std::string OnTerminal(const std::vector<std::string>& args, const char* locale) {
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    setenv("LC_ALL", locale, 1);
    testing::ExecProgram(args);
  }
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(master, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(master);
  waitpid(pid, nullptr, 0);
  return out;
}

TEST(Binary, AUtf8TerminalGetsUtf8AndOthersGetCp437) {
  if (!std::setlocale(LC_ALL, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale here";
  std::setlocale(LC_ALL, "C");
  // The beta sign ends the version: ß in UTF-8, 0xE1 in CP437.
  const std::string number = "v" + std::string(VersionNumber);
  EXPECT_NE(OnTerminal({"--version"}, "C.UTF-8").find(number + "\xC3\x9F by"), std::string::npos);
  EXPECT_NE(OnTerminal({"--version"}, "C").find(number + "\xE1 by"), std::string::npos);
}

}  // namespace
}  // namespace kestrix
