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

// The C locale: the console's bytes are the program's own CP437.
const std::vector<std::pair<std::string, std::string>> kCLocale = {{"LC_ALL", "C"}};

TEST(Binary, HelpInEveryFormPrintsRawCp437AndExitsZero) {
  testing::ScratchDir dir;
  for (const char* form : {"-H", "/h", "--help", "-?", "/?"}) {
    Outcome o = RunProgram({form}, dir.Path().string(), kCLocale);
    EXPECT_EQ(o.status, 0) << form;
    // The C locale on a pipe: the beta sign stays one byte.
    EXPECT_EQ(o.out.substr(0, kBanner.size()), kBanner) << form;
    EXPECT_NE(o.out.find("  -T = Test Mode (Does NOT Delete/Kill Messages or Files)\n"),
              std::string::npos);
  }
  EXPECT_EQ(dir.List(), "") << "help must not touch the current directory";
}

TEST(Binary, VersionPrintsTheBanner) {
  Outcome o = RunProgram({"--version"}, ".", kCLocale);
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

// A pipe or a file is read as the locale says too: under systemd, by cron's
// mail or through a pager, a UTF-8 reader (journald keeps lines that are not
// UTF-8 as binary data) gets UTF-8; the C locale gets the CP437 bytes.
TEST(Binary, APipeGetsTheLocalesTextToo) {
  if (!std::setlocale(LC_ALL, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale here";
  std::setlocale(LC_ALL, "C");
  const std::string number = "v" + std::string(VersionNumber);
  struct Case {
    const char* locale;
    std::string beta;
  } cases[] = {{"C.UTF-8", "\xC3\x9F"}, {"C", "\xE1"}, {"POSIX", "\xE1"}};
  for (const Case& c : cases) {
    Outcome o = RunProgram({"--version"}, ".", {{"LC_ALL", c.locale}});
    EXPECT_EQ(o.status, 0) << c.locale;
    EXPECT_NE(o.out.find(number + c.beta + " by"), std::string::npos) << c.locale << ": " << o.out;
  }
  // A whole run's arrow and report under a UTF-8 locale, as journald would
  // store it: valid UTF-8 throughout.
  testing::ScratchDir dir;
  Outcome o = RunProgram({"-H"}, dir.Path().string(), {{"LC_ALL", "C.UTF-8"}});
  std::size_t i = 0;
  while (i < o.out.size()) {
    const auto b = static_cast<unsigned char>(o.out[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : 0;
    ASSERT_NE(n, 0u) << "not UTF-8 at byte " << i;
    for (std::size_t k = 1; k < n; ++k)
      ASSERT_EQ(static_cast<unsigned char>(o.out[i + k]) >> 6, 2u) << "not UTF-8 at byte " << i;
    i += n;
  }
}

}  // namespace
}  // namespace kestrix
