// The real program cut short at every file-system step of a run over a
// D'Bridge system with every kind of queued item, then run again undisturbed:
// whatever the stop point, nothing queued is lost, nothing partial sits in
// an outbound directory under a real name, no message is marked or killed
// before its packet is out, and the log holds whole lines only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crash/mail_system.h"
#include "support/scratch.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using testing::Findings;
using testing::MailSystem;

#ifdef KESTRIX_CRASHPOINT_LIB

const int kPowerCut = 137;  // the status the stopped run dies with

struct Options {
  bool preload = false;
  long crashAt = 0;
  bool lose = false;  // the cut also loses data not yet synced
  std::string countFile, traceFile;
};

// Runs the program on the system below root, its output going to `log`
// there; returns its exit status, or -1 when it did not exit.
int RunOn(const fs::path& root, const MailSystem& s, const Options& o, const std::string& log) {
  std::vector<std::string> env = {"KESTRIX_DRIVE_C=" + (root / "c").string(), "LC_ALL=C",
                                  // A sanitized build must accept a library loaded before it.
                                  "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
  if (o.preload) {
    env.push_back(std::string("LD_PRELOAD=") + KESTRIX_CRASHPOINT_LIB);
    env.push_back("KESTRIX_CRASH_ROOT=" + root.string());
    if (o.crashAt > 0) env.push_back("KESTRIX_CRASH_AT=" + std::to_string(o.crashAt));
    if (o.lose) env.push_back("KESTRIX_CRASH_LOSE=1");
    if (!o.countFile.empty()) env.push_back("KESTRIX_CRASH_COUNT=" + o.countFile);
    if (!o.traceFile.empty()) env.push_back("KESTRIX_CRASH_TRACE=" + o.traceFile);
  }
  std::vector<std::string> args = {KESTRIX_BINARY};
  args.insert(args.end(), s.args.begin(), s.args.end());
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // posix_spawn, not fork: the test runs several of these from threads.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string out = (root / log).string();
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::string cwd = root.string();
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  int err = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadText(const fs::path& p) {
  std::string s;
  testing::ReadHostBytes(p, &s);
  return s;
}

// Step N of the trace, with the scratch root taken out of its path.
std::map<long, std::string> ReadTrace(const fs::path& file, const fs::path& root) {
  std::map<long, std::string> steps;
  std::istringstream in(ReadText(file));
  std::string line;
  const std::string prefix = root.string() + "/";
  while (std::getline(in, line)) {
    std::istringstream words(line);
    long n = 0;
    std::string op, path;
    words >> n >> op;
    std::getline(words, path);
    if (!path.empty() && path[0] == ' ') path.erase(0, 1);
    if (path.rfind(prefix, 0) == 0) path.erase(0, prefix.size());
    steps[n] = op + " " + path;
  }
  return steps;
}

// One stop point's result.
struct StopPoint {
  long n = 0;
  int firstStatus = 0, secondStatus = 0;
  int tempsAfterStop = 0;  // hidden temporaries the stopped run left, before the next one
  Findings findings;
};

// Files of the hidden temporary form, ".NAME.tmp", anywhere in the tree.
int HiddenTemporaries(const fs::path& root) {
  int n = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file() && name.size() > 5 && name[0] == '.' &&
        name.compare(name.size() - 4, 4, ".tmp") == 0)
      ++n;
  }
  return n;
}

// Every stop point of one run over the sample system, each on a fresh copy.
struct Sweep {
  long total = 0;
  std::map<long, std::string> trace;  // what each step is
  std::vector<StopPoint> points;
};

// Counts the steps of an undisturbed run, then stops a run at each of them
// in turn and runs the program again. `extra` may add problems of its own
// for a stop point, looking at the tree before it goes.
using ExtraCheck = std::function<void(const fs::path& root, const Sweep& sweep, StopPoint& point)>;

void SweepStopPoints(const fs::path& base, const MailSystem& system, bool lose,
                     const ExtraCheck& extra, Sweep* sweep) {
  const fs::path pristine = base / "pristine";
  testing::WriteMailSystem(pristine, system);

  const fs::path counted = base / "counted";
  fs::copy(pristine, counted, fs::copy_options::recursive);
  Options count;
  count.preload = true;
  count.countFile = (base / "count.txt").string();
  count.traceFile = (base / "trace.txt").string();
  int status = RunOn(counted, system, count, "run.out");
  // Feed 2 has no ArcMail history yet: a warning, so 1.
  ASSERT_EQ(status, 1) << ReadText(counted / "run.out");
  sweep->total = std::strtol(ReadText(count.countFile).c_str(), nullptr, 10);
  ASSERT_GT(sweep->total, 50) << "the library counted too few steps to be counting the run";
  sweep->trace = ReadTrace(count.traceFile, counted);
  ASSERT_EQ(static_cast<long>(sweep->trace.size()), sweep->total);
  // Every file copied out puts its data down in steps of its own (write, or
  // the kernel's copy_file_range), so that a stop falls between the data and
  // its sync too.
  int copiedOut = 0, dataSteps = 0;
  for (const testing::QueuedItem& it : system.items)
    copiedOut += it.exportable && !it.source.empty();
  for (const auto& [n, what] : sweep->trace)
    dataSteps +=
        (what.rfind("write c/FTP/", 0) == 0 || what.rfind("copy_file_range c/FTP/", 0) == 0);
  EXPECT_GE(dataSteps, copiedOut) << "the library does not see the copies' data go down";

  // The undisturbed run itself exports every item once and loses nothing.
  Findings clean = testing::CheckMailSystem(counted, system);
  for (const std::string& p : clean.problems) ADD_FAILURE() << "undisturbed run: " << p;
  EXPECT_EQ(clean.duplicates, 0);
  EXPECT_EQ(clean.stillQueued, 0);
  EXPECT_EQ(clean.unmarkedExported, 0);
  EXPECT_EQ(clean.leftoverTemps, 0);

  sweep->points.assign(static_cast<std::size_t>(sweep->total), StopPoint{});
  std::atomic<long> next{1};
  auto work = [&] {
    for (long n = next++; n <= sweep->total; n = next++) {
      StopPoint& p = sweep->points[static_cast<std::size_t>(n - 1)];
      p.n = n;
      const fs::path root = base / ("stop" + std::to_string(n));
      fs::copy(pristine, root, fs::copy_options::recursive);
      Options cut;
      cut.preload = true;
      cut.crashAt = n;
      cut.lose = lose;
      p.firstStatus = RunOn(root, system, cut, "run.out");
      p.tempsAfterStop = HiddenTemporaries(root);
      p.secondStatus = RunOn(root, system, Options{}, "run.out");
      p.findings = testing::CheckMailSystem(root, system);
      if (extra) extra(root, *sweep, p);
      bool ok = p.firstStatus == kPowerCut && p.secondStatus >= 0 && p.secondStatus <= 2 &&
                p.findings.problems.empty();
      if (ok) fs::remove_all(root);  // a failing stop point keeps its tree
    }
  };
  unsigned workers = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < workers; ++i) pool.emplace_back(work);
  for (std::thread& t : pool) t.join();
}

// Fails the test for each stop point with a problem, naming its step.
int ReportFailures(const fs::path& base, const Sweep& sweep) {
  int failed = 0;
  for (const StopPoint& p : sweep.points) {
    auto at = sweep.trace.find(p.n);
    std::string where = "stop point " + std::to_string(p.n) + " (before " +
                        (at == sweep.trace.end() ? "?" : at->second) + ")";
    bool bad = false;
    if (p.firstStatus != kPowerCut) {
      ADD_FAILURE() << where << ": the run was not stopped there but ended with " << p.firstStatus;
      bad = true;
    }
    if (p.secondStatus < 0 || p.secondStatus > 2) {
      ADD_FAILURE() << where << ": the second run ended with " << p.secondStatus;
      bad = true;
    }
    for (const std::string& problem : p.findings.problems) {
      ADD_FAILURE() << where << ": " << problem;
      bad = true;
    }
    if (bad) {
      std::fprintf(stderr, "  its tree: %s\n", (base / ("stop" + std::to_string(p.n))).c_str());
      ++failed;
    }
  }
  return failed;
}

// What the run had written before it went on must survive the power going:
// the sent bit of a message (else D'Bridge packs the message again) and the
// ArcMail history after a bundle (else the day's names are handed out
// again). The one step after the write, its sync, may still lose it.
void WrittenStaysWritten(const fs::path& root, const Sweep& sweep, StopPoint& p) {
  for (const auto& [step, what] : sweep.trace) {
    if (step + 1 >= p.n) break;
    std::size_t blank = what.find(' ');
    const std::string op = what.substr(0, blank), file = what.substr(blank + 1);
    const std::string when = " (written at step " + std::to_string(step) + ")";
    bool message = op == "write" && file.rfind("c/NETMAIL/", 0) == 0;
    bool history = (op == "write" || op == "rename") && file.size() > 4 &&
                   file.compare(file.size() - 4, 4, ".INF") == 0;
    if (!message && !history) continue;
    std::string bytes;
    bool there = testing::ReadHostBytes(root / file, &bytes);
    if (message && there && (bytes.size() < 190 || (bytes[186] & 0x08) == 0))
      p.findings.problems.push_back(file + ": no longer marked sent" + when);
    if (history && (!there || bytes.size() != 5))
      p.findings.problems.push_back(file + ": the ArcMail history lost its line" + when);
  }
}

struct Mode {
  const char* name;
  bool lose;
};

// How a mode shows in ctest's list and in a failure: by its name.
void PrintTo(const Mode& mode, std::ostream* os) {
  *os << mode.name;
}

class CrashTest : public ::testing::TestWithParam<Mode> {};

TEST_P(CrashTest, NoStopPointLosesMail) {
  const Mode mode = GetParam();
  testing::ScratchDir dir;
  Sweep sweep;
  // A power cut also throws away what was not synced: then what was synced
  // must still be there.
  SweepStopPoints(dir.Path(), testing::SampleMailSystem(), mode.lose,
                  mode.lose ? ExtraCheck(WrittenStaysWritten) : ExtraCheck(), &sweep);
  if (HasFatalFailure()) return;
  int failed = ReportFailures(dir.Path(), sweep);

  int duplicates = 0, duplicatePoints = 0, unmarked = 0, unmarkedPoints = 0, temps = 0,
      queuedPoints = 0, histories = 0, tempsAfterStop = 0, uploadsInBoth = 0;
  std::map<std::string, int> duplicatesOf;
  for (const StopPoint& p : sweep.points) {
    duplicates += p.findings.duplicates;
    duplicatePoints += p.findings.duplicates > 0;
    for (const auto& [label, count] : p.findings.duplicatesOf) duplicatesOf[label] += count;
    unmarked += p.findings.unmarkedExported;
    unmarkedPoints += p.findings.unmarkedExported > 0;
    temps += p.findings.leftoverTemps > 0;
    tempsAfterStop += p.tempsAfterStop > 0;
    queuedPoints += p.findings.stillQueued > 0;
    histories += p.findings.damagedHistories > 0;
    uploadsInBoth += p.findings.collectedAndStill > 0;
  }
  std::printf("crash harness, %s: %ld stop points, %d failed (lost or partial)\n", mode.name,
              sweep.total, failed);
  std::printf("  duplicate exports: %d at %d stop points\n", duplicates, duplicatePoints);
  for (const auto& [label, count] : duplicatesOf) std::printf("    %s: %d\n", label.c_str(), count);
  std::printf("  messages left unmarked although their packet is out: %d at %d stop points\n",
              unmarked, unmarkedPoints);
  std::printf("  stop points that leave a hidden temporary file: %d\n", temps);
  std::printf("    (right after the stop, before the next run takes them away: %d)\n",
              tempsAfterStop);
  std::printf("  stop points after which an item is still only queued: %d\n", queuedPoints);
  std::printf("  stop points that leave an ArcMail history without its line: %d\n", histories);
  std::printf("  stop points after which an upload is in the inbound and in its FTPIN: %d\n",
              uploadsInBoth);
  RecordProperty("stop_points", static_cast<int>(sweep.total));
  RecordProperty("duplicates", duplicates);
  // Exactly once: whatever the stop point, no item is out twice, no message
  // of an exported packet is left unmarked, no temporary is left behind.
  EXPECT_EQ(duplicates, 0);
  EXPECT_EQ(unmarked, 0);
  EXPECT_EQ(temps, 0);
  EXPECT_EQ(uploadsInBoth, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, CrashTest,
                         ::testing::Values(Mode{"ProcessDeath", false}, Mode{"PowerCut", true}),
                         [](const ::testing::TestParamInfo<Mode>& param) {
                           return std::string(param.param.name);
                         });

#else

TEST(CrashTest, NeedsTheCrashLibrary) {
  GTEST_SKIP() << "the crash harness runs on Linux only";
}

#endif

}  // namespace
}  // namespace kestrix
