#include "kestrix/recovery.h"

#include <map>
#include <set>
#include <vector>

#include "host/io_error.h"
#include "kestrix/batch.h"
#include "kestrix/feed.h"
#include "kestrix/journal.h"
#include "kestrix/log.h"
#include "kestrix/steps.h"
#include "toolkit/files.h"
#include "toolkit/strings.h"

namespace kestrix {
namespace {

using Kind = JournalEntry::Kind;

// Hidden temporaries of this program's own form, ".name.tmp", that only a
// stopped run can have left: this one holds the lock.
void RemoveStaleTemporaries(Run& run, const std::string& dir) {
  if (dir.empty()) return;
  host::FileSystem& fs = run.host.fs;
  std::vector<std::string> stale;
  auto search = fs.Find(dir + "\\*.TMP");
  host::DirEntry e;
  while (search->Next(&e)) {
    if (e.directory || e.name.size() < 6 || e.name[0] != '.') continue;
    if (!PlainFileName(e.name.substr(1, e.name.size() - 5))) continue;
    stale.push_back(dir + "\\" + e.name);
  }
  for (const std::string& path : stale) fs.Delete(path);
}

// Keeps a journal that cannot be finished under the first free name
// KESTRIX.J01 to .J99, so that it is looked at, not redone, and says so.
void SetAside(Run& run, const std::string& journal, const std::string& warning) {
  host::FileSystem& fs = run.host.fs;
  std::string aside;
  for (int n = 1; n <= 99 && aside.empty(); ++n) {
    std::string name = run.DefaultPath + "KESTRIX.J" + (n < 10 ? "0" : "") + std::to_string(n);
    if (!Exist(fs, name)) aside = name;
  }
  if (aside.empty() || fs.Rename(journal, aside) != host::DOS_OK) {
    fs.Delete(journal);
    aside = "(none: it could not be kept)";
  }
  Report(run, warning + aside + "!");
  run.Warnings = true;
}

// The whole journal, or nothing when there is none. One that is there but
// cannot be opened or read is an unhandled failure: it may hold the only
// account of copies that are published already.
bool ReadJournal(host::FileSystem& fs, const std::string& journal, std::string* bytes) {
  int err = ReadWholeFile(fs, journal, bytes);
  if (err == host::DOS_FILE_NOT_FOUND) return false;
  host::Check(err, "open", journal);
  return true;
}

// Finishes the batch of a journal an earlier run left, or sets it aside.
void FinishJournal(Run& run) {
  host::FileSystem& fs = run.host.fs;
  const std::string journal = JournalPath(run);
  std::string bytes;
  if (!ReadJournal(fs, journal, &bytes)) return;
  auto steps = DecodeJournal(bytes);
  if (!steps) {
    // Never guessed at: the batch's sources stay queued and go again.
    SetAside(run, journal, "Warning: Journal " + journal + " cannot be read; kept as ");
    return;
  }
  std::map<Kind, int> done;
  std::vector<Outcome> outcome(steps->size(), Outcome::Skipped);
  std::map<std::string, std::string> files;
  std::set<std::string> dirs;
  bool failed = false;
  for (std::size_t i = 0; i < steps->size(); ++i) {
    const JournalEntry& e = (*steps)[i];
    try {
      outcome[i] = ApplyStep(fs, e, outcome);
    } catch (const host::IoError& failure) {
      // Reported, and the steps that do not wait for it are still done:
      // what waits for it is not, and stays queued.
      Report(run, "Warning: The interrupted run's step " + failure.place + " failed!");
      run.Warnings = true;
      outcome[i] = Outcome::Failed;
    }
    if (outcome[i] == Outcome::Failed) {
      failed = true;
      if (e.kind == Kind::Publish) {
        Report(run, "Warning: The interrupted run's copy to " + e.path +
                        " is gone; what it was copied from stays queued!");
        run.Warnings = true;
      }
    }
    Touched(e, outcome[i], &files, &dirs);
    if (outcome[i] == Outcome::Done) ++done[e.kind];
  }
  // A failure to make it all durable is unhandled: the journal stays, and
  // the next run finishes again.
  Barrier(fs, files, dirs);
  if (failed) {
    SetAside(run, journal, "Warning: Journal " + journal + " not finished; kept as ");
  } else {
    host::Check(fs.Delete(journal), "delete", journal);
  }
  Report(run, "Finished the hand-offs of an interrupted run: " + Int_to_Str(done[Kind::Publish]) +
                  " published, " + Int_to_Str(done[Kind::Remove]) + " removed from the queue, " +
                  Int_to_Str(done[Kind::Replace]) + " files rewritten, " +
                  Int_to_Str(done[Kind::MarkSent]) + " messages marked sent, " +
                  Int_to_Str(done[Kind::Kill]) + " killed.");
}

}  // namespace

void RecoverBatch(Run& run) {
  FinishJournal(run);
  for (int slot = 1; slot <= FeedCount(run); ++slot)
    if (HasOutbound(run.Feed(slot))) RemoveStaleTemporaries(run, run.Feed(slot).FTPOutPath);
  RemoveStaleTemporaries(run, run.PacketPath);
  RemoveStaleTemporaries(run, run.QuePath);
  if (run.Collect) RemoveStaleTemporaries(run, run.FTPInPath);  // where uploads are collected
  std::string home = run.DefaultPath;
  if (!home.empty() && (home.back() == '\\' || home.back() == '/')) home.pop_back();
  RemoveStaleTemporaries(run, home.empty() ? std::string(".") : home);
}

}  // namespace kestrix
