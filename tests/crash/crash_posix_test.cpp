// The real program cut short at every file-system step of a run over a
// D'Bridge system with every kind of queued item, then run again undisturbed:
// whatever the stop point, nothing queued is lost, nothing partial sits in
// an outbound directory under a real name, no message is marked or killed
// before its packet is out, and the log holds whole lines only.
//
// The same sweep runs in further modes, where something happens between the
// stop and the next run: the programs around KESTRIX act (the feeds fetch,
// D'Bridge queues more under the old names, the tosser takes the inbound),
// or the journal the stop left is damaged. Each failure names the mode, the
// stop point and what was lost or doubled.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crash/mail_system.h"
#include "crash/neighbours.h"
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

// What happens between the stop and the next run.
enum class Between {
  Nothing,
  // The feeds fetch, D'Bridge queues more under old names, the tosser takes
  // the inbound; then a third run, so that what D'Bridge added goes out.
  Neighbours,
  // The journal the stopped run left is damaged: a byte flipped in its
  // middle, or cut short.
  DamagedJournal,
};

struct Mode {
  const char* name;
  bool lose;  // the stop is a power cut, which loses what was not synced
  Between between = Between::Nothing;
};

// How a mode shows in ctest's list and in a failure: by its name.
void PrintTo(const Mode& mode, std::ostream* os) {
  *os << mode.name;
}

// One stop point's result.
struct StopPoint {
  long n = 0;
  bool tried = false;  // false: passed over (no journal to damage)
  int firstStatus = 0, secondStatus = 0, thirdStatus = 0;
  int tempsAfterStop = 0;    // hidden temporaries the stopped run left, before the next one
  std::string journal;       // what was done to the journal the stop left
  std::string journalKind;   // how: "a byte flipped", "cut short", "left empty"
  std::string logSinceStop;  // what the later runs wrote to the activity log
  testing::NeighbourActs acts;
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

// What is wrong at a stop point, as its mode judges it; each text says what
// was lost or doubled.
std::vector<std::string> Verdict(const Mode& mode, const StopPoint& p) {
  std::vector<std::string> wrong;
  if (!p.tried) return wrong;
  if (p.firstStatus != kPowerCut)
    wrong.push_back("the run was not stopped there but ended with " +
                    std::to_string(p.firstStatus));
  auto ended = [&wrong](const char* which, int status) {
    if (status < 0 || status > 2)
      wrong.push_back(std::string("the ") + which + " run ended with " + std::to_string(status));
  };
  ended("second", p.secondStatus);
  if (mode.between == Between::Neighbours) ended("third", p.thirdStatus);
  const Findings& f = p.findings;
  wrong.insert(wrong.end(), f.problems.begin(), f.problems.end());

  // Everything a feed or the tosser gets twice, and every message D'Bridge
  // sends again because it was left unmarked.
  std::vector<std::string> doubled;
  for (const std::string& d : f.doubled) doubled.push_back(d);
  for (const std::string& m : f.unmarked)
    doubled.push_back(m + ": left unmarked although its packet is out (D'Bridge sends it again)");
  for (const std::string& u : f.collectedAndStillOf)
    doubled.push_back(u + ": collected, and still in its feed's FTPIN to be collected again");
  switch (mode.between) {
    case Between::Nothing:
      // Doubles, unmarked messages and temporaries are summed over the sweep.
      break;
    case Between::Neighbours:
      // What the neighbours did is in the system judged, so a double here is
      // KESTRIX's: D'Bridge made every new file under an old name with a new
      // size, and the feeds and the tosser only take what is under a real name
      // once, so nothing of theirs is ever out twice by their own doing.
      for (const std::string& d : doubled) wrong.push_back("DOUBLED " + d);
      for (const std::string& h : f.hidden) wrong.push_back("HIDDEN file left at the end: " + h);
      break;
    case Between::DamagedJournal:
      // A journal that cannot be read is not guessed at, so what it would have
      // finished may go again: that is allowed, said in the log. A loss, or an
      // item kept hidden, is not: it shows as LOST, with where its bytes sit.
      if (p.logSinceStop.find("Warning") == std::string::npos)
        for (const std::string& d : doubled)
          wrong.push_back("DOUBLED with no \"Warning\" line in the log: " + d);
      break;
  }
  return wrong;
}

// Every stop point of one run over the sample system, each on a fresh copy.
struct Sweep {
  long total = 0;
  std::map<long, std::string> trace;  // what each step is
  std::vector<StopPoint> points;
};

// The journal a stopped run left in the default path, or an empty path.
fs::path JournalLeft(const fs::path& root) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(root / "c/DB", ec)) {
    std::string name = e.path().filename().string();
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name == "KESTRIX.JNL") return e.path();
  }
  return {};
}

// Damages the journal: a byte in its middle flipped, or cut to half its
// length, as `flip` says. Notes what it did (nothing when there is no
// journal).
void DamageJournal(const fs::path& root, bool flip, StopPoint& p) {
  const fs::path journal = JournalLeft(root);
  if (journal.empty()) return;
  std::string bytes;
  testing::ReadHostBytes(journal, &bytes);
  const std::size_t size = bytes.size();
  if (size == 0) {
    p.journalKind = "left empty";
    p.journal = "the journal left empty by the stop";
  } else if (flip) {
    bytes[size / 2] = static_cast<char>(~bytes[size / 2]);
    p.journalKind = "a byte flipped";
    p.journal = "the journal's byte " + std::to_string(size / 2) + " of " + std::to_string(size) +
                " flipped";
  } else {
    bytes.resize(size / 2);
    p.journalKind = "cut short";
    p.journal = "the journal cut from " + std::to_string(size) + " to " + std::to_string(size / 2) +
                " bytes";
  }
  testing::WriteHostBytes(journal, bytes);
}

// Counts the steps of an undisturbed run, then stops a run at each of them
// in turn, lets the mode's neighbours act, and runs the program again.
// `extra` may add problems of its own for a stop point, looking at the tree
// before it goes.
using ExtraCheck = std::function<void(const fs::path& root, const Sweep& sweep, StopPoint& point)>;

void SweepStopPoints(const fs::path& base, const MailSystem& system, const Mode& mode,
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
      cut.lose = mode.lose;
      p.firstStatus = RunOn(root, system, cut, "run.out");
      p.tempsAfterStop = HiddenTemporaries(root);
      // What the later runs are judged against: the system as the stop
      // found it, and what the neighbours added to it since.
      MailSystem judged = system;
      if (mode.between == Between::DamagedJournal) {
        // Both ways come up along the sweep: a flip at odd stop points, a
        // cut at even ones.
        DamageJournal(root, n % 2 == 1, p);
        // Without a journal this is the plain sweep's stop point.
        if (p.journal.empty()) {
          fs::remove_all(root);
          continue;
        }
      }
      p.tried = true;
      const std::size_t logBefore = ReadText(root / system.log).size();
      if (mode.between == Between::Neighbours) p.acts = testing::NeighboursAct(root, judged);
      p.secondStatus = RunOn(root, system, Options{}, "run.out");
      if (mode.between == Between::Neighbours)
        p.thirdStatus = RunOn(root, system, Options{}, "run.out");
      p.logSinceStop = ReadText(root / system.log);
      p.logSinceStop.erase(0, std::min(logBefore, p.logSinceStop.size()));
      p.findings = testing::CheckMailSystem(root, judged);
      if (extra) extra(root, *sweep, p);
      if (Verdict(mode, p).empty()) fs::remove_all(root);  // a failing stop point keeps its tree
    }
  };
  unsigned workers = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < workers; ++i) pool.emplace_back(work);
  for (std::thread& t : pool) t.join();
}

// Fails the test for each stop point with a problem, naming its step and
// the mode.
int ReportFailures(const fs::path& base, const Mode& mode, const Sweep& sweep) {
  int failed = 0;
  for (const StopPoint& p : sweep.points) {
    if (!p.tried) continue;
    auto at = sweep.trace.find(p.n);
    std::string where = std::string(mode.name) + ", stop point " + std::to_string(p.n) +
                        " (before " + (at == sweep.trace.end() ? "?" : at->second) + ")";
    if (!p.journal.empty()) where += ", " + p.journal;
    const std::vector<std::string> wrong = Verdict(mode, p);
    for (const std::string& text : wrong) ADD_FAILURE() << where << ": " << text;
    if (!wrong.empty()) {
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

class CrashTest : public ::testing::TestWithParam<Mode> {};

// The labels of a list, each counted once, added to a tally of stop points.
void TallyOnce(const std::vector<std::string>& labels, std::map<std::string, int>& tally) {
  std::vector<std::string> seen;
  for (const std::string& label : labels) {
    if (std::find(seen.begin(), seen.end(), label) != seen.end()) continue;
    seen.push_back(label);
    ++tally[label];
  }
}

void PrintTally(const std::map<std::string, int>& tally) {
  for (const auto& [label, count] : tally) std::printf("    %s: %d\n", label.c_str(), count);
}

TEST_P(CrashTest, NoStopPointLosesMail) {
  const Mode mode = GetParam();
  testing::ScratchDir dir;
  Sweep sweep;
  // A power cut also throws away what was not synced: then what was synced,
  // or what the journal redoes, must still be there. A damaged journal
  // redoes nothing: a sent bit lost with it makes a double, judged as such.
  const bool journalIntact = mode.between != Between::DamagedJournal;
  SweepStopPoints(dir.Path(), testing::SampleMailSystem(), mode,
                  mode.lose && journalIntact ? ExtraCheck(WrittenStaysWritten) : ExtraCheck(),
                  &sweep);
  if (HasFatalFailure()) return;
  int failed = ReportFailures(dir.Path(), mode, sweep);

  int tried = 0, duplicates = 0, duplicatePoints = 0, unmarked = 0, unmarkedPoints = 0, temps = 0,
      queuedPoints = 0, histories = 0, tempsAfterStop = 0, uploadsInBoth = 0, lostPoints = 0,
      doubledPoints = 0, wronglyMarkedPoints = 0, hiddenPoints = 0, warnedPoints = 0;
  std::map<std::string, int> duplicatesOf, lostOf, doubledOf, stillQueuedOf;
  std::map<std::string, int> journals;  // what was done to the journal, by kind
  testing::NeighbourActs acts;
  for (const StopPoint& p : sweep.points) {
    if (!p.tried) continue;
    const Findings& f = p.findings;
    ++tried;
    duplicates += f.duplicates;
    duplicatePoints += f.duplicates > 0;
    for (const auto& [label, count] : f.duplicatesOf) duplicatesOf[label] += count;
    unmarked += f.unmarkedExported;
    unmarkedPoints += f.unmarkedExported > 0;
    temps += f.leftoverTemps > 0;
    tempsAfterStop += p.tempsAfterStop > 0;
    queuedPoints += f.stillQueued > 0;
    TallyOnce(f.stillQueuedOf, stillQueuedOf);
    histories += f.damagedHistories > 0;
    uploadsInBoth += f.collectedAndStill > 0;
    lostPoints += !f.lost.empty();
    TallyOnce(f.lost, lostOf);
    std::vector<std::string> doubled;
    for (const auto& [label, count] : f.duplicatesOf) doubled.push_back(label);
    doubled.insert(doubled.end(), f.unmarked.begin(), f.unmarked.end());
    doubled.insert(doubled.end(), f.collectedAndStillOf.begin(), f.collectedAndStillOf.end());
    doubledPoints += !doubled.empty();
    TallyOnce(doubled, doubledOf);
    wronglyMarkedPoints += f.wronglyMarked > 0;
    hiddenPoints += !f.hidden.empty();
    warnedPoints += p.logSinceStop.find("Warning") != std::string::npos;
    if (!p.journalKind.empty()) ++journals[p.journalKind];
    acts.fetched += p.acts.fetched;
    acts.tossed += p.acts.tossed;
    acts.appended += p.acts.appended;
    acts.madeAgain += p.acts.madeAgain;
  }
  std::printf("crash harness, %s: %ld stop points, %d tried%s, %d failed\n", mode.name, sweep.total,
              tried, mode.between == Between::DamagedJournal ? " (those that left a journal)" : "",
              failed);
  std::printf("  stop points that lose something: %d\n", lostPoints);
  PrintTally(lostOf);
  std::printf("  stop points that double something (out or collected twice, left unmarked): %d\n",
              doubledPoints);
  PrintTally(doubledOf);
  std::printf("  stop points that mark or kill a message whose packet is not out: %d\n",
              wronglyMarkedPoints);
  std::printf("  duplicate exports: %d at %d stop points\n", duplicates, duplicatePoints);
  for (const auto& [label, count] : duplicatesOf) std::printf("    %s: %d\n", label.c_str(), count);
  std::printf("  messages left unmarked although their packet is out: %d at %d stop points\n",
              unmarked, unmarkedPoints);
  std::printf("  stop points that leave a hidden temporary file: %d\n", temps);
  std::printf("    (right after the stop, before the next run takes them away: %d)\n",
              tempsAfterStop);
  std::printf("  stop points that leave a hidden file anywhere: %d\n", hiddenPoints);
  std::printf("  stop points after which an item is still only queued: %d\n", queuedPoints);
  PrintTally(stillQueuedOf);
  std::printf("  stop points that leave an ArcMail history without its line: %d\n", histories);
  std::printf("  stop points after which an upload is in the inbound and in its FTPIN: %d\n",
              uploadsInBoth);
  if (mode.between == Between::Neighbours)
    std::printf(
        "  the neighbours: %d files fetched, %d tossed, %d messages appended to a queued "
        "packet, %d files made again under an old name\n",
        acts.fetched, acts.tossed, acts.appended, acts.madeAgain);
  if (mode.between == Between::DamagedJournal) {
    for (const auto& [what, count] : journals)
      std::printf("  stop points with the journal %s: %d\n", what.c_str(), count);
    std::printf("  stop points whose later run warns in the log: %d\n", warnedPoints);
  }
  RecordProperty("stop_points", static_cast<int>(sweep.total));
  RecordProperty("tried", tried);
  RecordProperty("duplicates", duplicates);
  if (tried == 0 && mode.between == Between::DamagedJournal)
    ADD_FAILURE() << "no stop point left a journal to damage";
  if (mode.between != Between::Nothing) return;  // each stop point was judged on its own
  // Exactly once: whatever the stop point, no item is out twice, no message
  // of an exported packet is left unmarked, no temporary is left behind.
  EXPECT_EQ(duplicates, 0);
  EXPECT_EQ(unmarked, 0);
  EXPECT_EQ(temps, 0);
  EXPECT_EQ(uploadsInBoth, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, CrashTest,
    ::testing::Values(Mode{"ProcessDeath", false}, Mode{"PowerCut", true},
                      Mode{"ProcessDeathWithNeighbours", false, Between::Neighbours},
                      Mode{"PowerCutWithNeighbours", true, Between::Neighbours},
                      Mode{"ProcessDeathDamagedJournal", false, Between::DamagedJournal},
                      Mode{"PowerCutDamagedJournal", true, Between::DamagedJournal}),
    [](const ::testing::TestParamInfo<Mode>& param) { return std::string(param.param.name); });

#else

TEST(CrashTest, NeedsTheCrashLibrary) {
  GTEST_SKIP() << "the crash harness runs on Linux only";
}

#endif

}  // namespace
}  // namespace kestrix
