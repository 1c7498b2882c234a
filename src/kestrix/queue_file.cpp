/*
 * Turns the verdicts on single queue lines into one staged change of the whole queue file:
 * QueueRest gathers them in file order, and RewriteQueueFile hands the result to the batch.
 */
#include "kestrix/queue_file.h"

#include "kestrix/log.h"
#include "toolkit/files.h"

namespace kestrix {

Verdict Unsendable(Batch& batch, const std::string& file) {
  std::optional<StepId> after;
  if (batch.Gone(file, &after)) return {Line::Leaves, after};
  return Line::Stays;
}

bool NotFetchedYet(Run& run, const std::string& target, const std::string& source) {
  if (!run.batch->ExistsAfterCommit(target)) return false;
  // A directory of that name is no file waiting: the copy fails on it.
  host::EntryInfo info;
  if (run.host.fs.Stat(target, &info) == host::DOS_OK && info.directory) return false;
  Report(run, target + " is not fetched yet; " + source + " stays queued for the next run.");
  return true;
}

void SayHeld(Run& run, const std::string& path, const char* what) {
  Report(run, path + " is held by another program; " + what + " queued for the next run.");
}

void QueueRest::Add(Verdict verdict, const std::string& raw) {
  const bool drop = verdict.line == Line::Leaves;
  changed = changed || drop;
  // One staying line makes this false for good.
  empty = empty && drop;
  // Dropped lines are kept too, with the step they wait for, since the commit may have to put them
  // back.
  lines.lines.push_back({raw, drop, drop ? verdict.after : std::nullopt});
}

void RewriteQueueFile(Run& run, const std::string& path, const FileStamp& stamp,
                      std::string_view kind, QueueRest rest) {
  // A file without any line is unchanged yet empty, so it is not skipped here but deleted.
  if (run.TestMode || (!rest.changed && !rest.empty)) return;
  // Both happen with the batch's commit, once what went out is out.
  const std::string failed = "WARNING: Can't " + std::string(rest.empty ? "delete " : "rewrite ") +
                             std::string(kind) + " " + path;
  if (run.batch->StageQueueFile(path, stamp, std::move(rest.lines), {failed}) == COPY_OK) return;
  Report(run, failed);
  run.Warnings = true;
}

}  // namespace kestrix
