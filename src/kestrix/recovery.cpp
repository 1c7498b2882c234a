#include "kestrix/recovery.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "host/io_error.h"
#include "kestrix/batch.h"
#include "kestrix/feed.h"
#include "kestrix/inbounds.h"
#include "kestrix/journal.h"
#include "kestrix/log.h"
#include "kestrix/own_files.h"
#include "kestrix/steps.h"
#include "kestrix/take_aside.h"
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
    if (e.directory) continue;
    std::optional<HiddenName> hidden = ParseHiddenName(e.name);
    if (hidden && hidden->kind == HiddenKind::Temporary) stale.push_back(JoinPath(dir, e.name));
  }
  for (const std::string& path : stale) {
    const int err = fs.Delete(path);
    if (err != host::DOS_OK && err != host::DOS_FILE_NOT_FOUND) {
      Report(run, FailedCall(host::IoError{err, "delete " + path}));
      run.Warnings = true;
    }
  }
}

// Keeps a journal that cannot be finished under the first free name
// KESTRIX.J01 to .J99, so that it is looked at, not redone, and says so.
void SetAside(Run& run, const std::string& journal, const std::string& warning) {
  host::FileSystem& fs = run.host.fs;
  std::string aside;
  for (int n = 1; n <= 99 && aside.empty(); ++n) {
    std::string name = OwnFilePath(run, OwnFile::KeptJournal, n);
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

// What the interrupted run's steps say, said at the start of this run.
class RecoveryReporter : public StepReporter {
 public:
  explicit RecoveryReporter(Run& run) : run_(run) {}
  void Note(std::size_t, const std::string& line) override { Report(run_, line); }
  void Warn(std::size_t, const std::vector<std::string>& lines) override {
    for (const std::string& line : lines) Report(run_, line);
    run_.Warnings = true;
  }
  // Reported, and the steps that do not wait for it are still done: what
  // waits for it is not, and stays queued.
  bool Failed(std::size_t, const host::IoError& failure) override {
    Report(run_, "Warning: The interrupted run's step " + failure.place + " failed!");
    run_.Warnings = true;
    failed = true;
    return true;
  }
  bool failed = false;

 private:
  Run& run_;
};

// Finishes the batch of a journal an earlier run left, or sets it aside.
// What a journal that cannot be read names as places of its take-asides
// is added to `asideDirs`.
void FinishJournal(Run& run, std::vector<std::string>* asideDirs) {
  host::FileSystem& fs = run.host.fs;
  const std::string journal = JournalPath(run);
  std::string bytes;
  if (!ReadJournal(fs, journal, &bytes)) return;
  auto steps = DecodeJournal(bytes);
  if (!steps) {
    // Never guessed at: the batch's sources stay queued and go again; what
    // it had taken aside goes back (SweepAsides), wherever its lines that
    // are still whole say it may stand (a request or transfer named by a
    // general queue line, outside the queue's directories).
    for (std::string& dir : AsideDirectoriesOf(bytes)) asideDirs->push_back(std::move(dir));
    SetAside(run, journal, "Warning: Journal " + journal + " cannot be read; kept as ");
    return;
  }
  RecoveryReporter reporter(run);
  // A feed's FTPIN swapped since the run began is not followed here either.
  Replay replay(fs, run.host.clock, *steps, reporter, HeldInboundCheck(run));
  replay.Run();
  // A failure to make it all durable is unhandled: the journal stays, and
  // the next run finishes again.
  Barrier(fs, replay.Files(), replay.Dirs());
  if (reporter.failed) {
    SetAside(run, journal, "Warning: Journal " + journal + " not finished; kept as ");
  } else {
    host::Check(fs.Delete(journal), "delete", journal);
  }
  for (const std::string& temp : replay.Leftovers()) fs.Delete(temp);
  std::map<Kind, int> done;
  for (std::size_t i = 0; i < steps->size(); ++i) {
    const JournalEntry& e = (*steps)[i];
    if (replay.Outcomes()[i] != Outcome::Done) continue;
    // A queue file's old self, deleted once its new content is in place,
    // is no item that left the queue.
    const bool oldQueueFile = e.kind == Kind::Remove && !e.after.empty() &&
                              (*steps)[e.after.front()].kind == Kind::TakeAsideQueue;
    if (!oldQueueFile) ++done[e.kind];
  }
  Report(run, "Finished the hand-offs of an interrupted run: " +
                  Int_to_Str(done[Kind::Publish] + done[Kind::PublishOver]) + " published, " +
                  Int_to_Str(done[Kind::Remove]) + " removed from the queue, " +
                  Int_to_Str(done[Kind::Replace] + done[Kind::Rewrite]) + " files rewritten, " +
                  Int_to_Str(done[Kind::MarkSent]) + " messages marked sent, " +
                  Int_to_Str(done[Kind::Kill]) + " killed.");
}

}  // namespace

void RecoverBatch(Run& run) {
  std::vector<std::string> named;
  FinishJournal(run, &named);
  // Files a stopped run took aside that no journal speaks of now (it was
  // finished, or could not be read): back under their names.
  std::vector<std::string> dirs = {run.PacketPath, run.QuePath};
  for (int slot = 1; slot <= FeedCount(run); ++slot)
    if (HasOwnInbound(run, run.Feed(slot))) dirs.push_back(run.Feed(slot).FTPInPath);
  for (std::string& dir : named) {
    const bool known = std::any_of(dirs.begin(), dirs.end(),
                                   [&](const std::string& d) { return SameDirectory(d, dir); });
    if (!known) dirs.push_back(std::move(dir));
  }
  AsideReport asides;
  for (const std::string& dir : dirs) SweepAsides(run.host.fs, dir, &asides);
  for (const std::string& line : asides.notes) Report(run, line);
  for (const std::string& line : asides.warnings) Report(run, line);
  if (!asides.warnings.empty()) run.Warnings = true;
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
