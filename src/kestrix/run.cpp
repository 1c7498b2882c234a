#include "kestrix/run.h"

#include <new>

#include "host/io_error.h"
#include "kestrix/batch.h"
#include "kestrix/cmdline.h"
#include "kestrix/collect.h"
#include "kestrix/config.h"
#include "kestrix/inbounds.h"
#include "kestrix/log.h"
#include "kestrix/netmail.h"
#include "kestrix/own_files.h"
#include "kestrix/packets.h"
#include "kestrix/recovery.h"
#include "kestrix/stale.h"
#include "kestrix/startup_report.h"
#include "kestrix/status.h"
#include "kestrix/xmail.h"
#include "misc/misc.h"
#include "toolkit/files.h"
#include "toolkit/strings.h"

namespace kestrix {

void Terminate(int n) {
  throw Termination{n};
}

void ShowPart(Run& run, std::string_view text, int priority) {
  if (run.Holding) {
    run.Held.push_back({false, false, std::string(text), run.HoldAbout, priority});
    return;
  }
  run.host.console.Priority(priority ? priority : LinePriority(text));
  host::Check(run.host.console.Write(text), "write", "CON");
}

void ShowEnd(Run& run) {
  if (run.Holding) {
    run.Held.push_back({false, true, std::string(), run.HoldAbout, 0});
    return;
  }
  host::Check(run.host.console.EndLine(), "write", "CON");
}

void Show(Run& run, std::string_view text, int priority) {
  ShowPart(run, text, priority);
  ShowEnd(run);
}

void StartupDefaults(Run& run, std::string_view programPath) {
  run.DidSomething = false;
  run.Warnings = false;
  run.DefaultPath.clear();
  std::string drive = File_Drive(programPath);
  if (!drive.empty()) {
    std::string directory = File_Directory(programPath);
    run.DefaultPath = drive + ":" + (directory == "\\" ? std::string() : directory) + "\\";
  }
  run.ConfigFName = std::string(DefConfigFName);
}

int FeedCount(const Run& run) {
  int count = 0;
  while (count < MAXFEEDS && run.Feed(count + 1).Defined) ++count;
  return count;
}

int FinalErrorlevel(const Run& run) {
  if (!run.DidSomething) return 2;
  return run.Warnings ? 1 : 0;
}

int RuntimeErrorlevel(int code) {
  const int level = code & 0xFF;
  return level <= 2 ? 250 : level;
}

namespace {

void Banner(Run& run) {
  Show(run, "");
  Show(run, std::string(PrgName) + " - v" + std::string(Version) + " by " + std::string(Author));
  Show(run, "Compiled: " + std::string(CompileDate));
  Show(run, RightsNotice);
}

// One run at a time: a second run waits this long for the first to end.
constexpr int kLockTries = 120;
constexpr int kLockWaitMs = 250;

// Takes the run lock, or ends the run with 2 when another run keeps it.
void TakeRunLock(Run& run, host::ScopedFile& lock) {
  const std::string path = OwnFilePath(run, OwnFile::Lock);
  for (int attempt = 1;; ++attempt) {
    int err = run.host.fs.Lock(path, &lock.handle);
    if (err == host::DOS_OK) return;
    if (err != host::DOS_SHARING_VIOLATION) host::Check(err, "lock", path);
    if (attempt == kLockTries) {
      Show(run, "Another KESTRIX run is active; nothing done.");
      Terminate(2);
    }
    run.host.clock.Sleep(kLockWaitMs);
  }
}

// Whether the parameters ask for the status in the form scripts read, whose
// output must be that and nothing else.
bool JsonStatus(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    const std::string p = Upper(arg);
    if (p.size() > 2 && (p[0] == '-' || p[0] == '/') && p.substr(1) == "SJSON") return true;
  }
  return false;
}

// -S: what waits, read while a run may go on; no lock taken, no file
// written, not even the log.
void StatusSequence(Run& run) {
  bool held = false;
  const std::string lock = OwnFilePath(run, OwnFile::Lock);
  host::Check(run.host.fs.LockHeld(lock, &held), "lock", lock);
  ShowStatus(run, run.StatusJson, held);
  Terminate(0);
}

// Without the netmail directory no message can be marked sent: its packets
// would go out and D'Bridge would send every message again. So nothing is
// exported, and the sysop learns which directory is missing.
void RefuseMissingNetmail(Run& run) {
  std::string path = run.NetPath;
  if (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  host::EntryInfo info;
  const int err = run.host.fs.Stat(path, &info);
  if (err == host::DOS_OK && info.directory) return;
  const std::string what = err == host::DOS_OK ? " is a file, not a directory!"
                           : err == host::DOS_FILE_NOT_FOUND || err == host::DOS_PATH_NOT_FOUND
                               ? " is not there!"
                               : " cannot be reached (error " + std::to_string(err) + ")!";
  Show(run, "Error: The NETDIR " + run.NetPath + what);
  Show(run, "Without it no message could be marked sent; nothing is exported.");
  Terminate(245);
}

void RunSequence(Run& run, const std::vector<std::string>& args) {
  StartupDefaults(run, run.host.programPath);
  const bool json = JsonStatus(args);
  if (!json) Banner(run);
  ProcessCommandLine(run, args);
  if (!json) {
    Show(run, "");
    Show(run, "Obtaining configuration information ...");
    Show(run, "");
  }
  ReadConfig(run);
  if (run.Check) CheckConfig(run);
  // Each FTPIN as it is now, for the whole run: a feed that swaps its own
  // for a link or another directory later gets nothing of that one taken.
  HoldInbounds(run);
  if (run.Status) StatusSequence(run);
  // Before anything is moved, the export and the recovery included.
  if (run.Collect) RefuseSharedInbounds(run);
  RefuseMissingNetmail(run);
  // Held to the end of the run; the operating system lets go of it however
  // the run ends.
  host::ScopedFile lock(run.host.fs);
  TakeRunLock(run, lock);
  OpenLog(run);
  // What an earlier run left half done is finished before anything new.
  RecoverBatch(run);
  FindHighMsg(run);
  StartupReport(run);
  // Both stages hand off into one batch: one commit, a few syncs, however
  // many items.
  CheckPackets(run);
  CheckXmail(run);
  WarnStale(run);
  if (run.Collect) CollectUploads(run);
  run.batch->Commit();
  Log(run, "End");
  Terminate(FinalErrorlevel(run));
}

}  // namespace

int RunKestrix(const std::vector<std::string>& args, host::Host& host) {
  Run run(host);
  Batch batch(run);
  run.batch = &batch;
  try {
    RunSequence(run, args);
  } catch (const Termination& t) {
    return t.errorlevel & 0xFF;
  } catch (const host::IoError& e) {
    // What was handed off before the failure goes out as it would have on
    // its own, and its lines are written; if that fails too, the batch is
    // discarded and its items stay queued.
    try {
      batch.Commit();
    } catch (const host::IoError&) {
    }
    // The console may be what failed; the line is written if it can be.
    host.console.Priority(kError);
    host.console.WriteLine("Runtime error " + IntStr(static_cast<std::int16_t>(e.code), 3) +
                           " at " + e.place + ".");
    return RuntimeErrorlevel(e.code);
  } catch (const std::bad_alloc&) {
    host.console.Priority(kError);
    host.console.WriteLine("Runtime error 203 at memory.");
    return 203;
  }
  return FinalErrorlevel(run);
}

}  // namespace kestrix
