#include "kestrix/queue_file.h"

#include "kestrix/batch.h"
#include "kestrix/log.h"
#include "toolkit/files.h"

namespace kestrix {

void QueueRest::Add(Line line, const std::string& raw) {
  if (line == Line::Keep) {
    kept += raw;
  } else {
    changed = true;
  }
}

void SettleQueueFile(Run& run, const std::string& path, std::string_view kind,
                     const QueueRest& rest) {
  if (run.TestMode || (!rest.changed && !rest.kept.empty())) return;
  // Both happen with the batch's commit, once what went out is out.
  Batch& batch = *run.batch;
  if (rest.kept.empty()) {
    const std::string failed = "WARNING: Can't delete " + std::string(kind) + " " + path;
    if (batch.CanRemove(path)) {
      batch.Remove(path, {failed});
      return;
    }
    Report(run, failed);
  } else {
    const std::string failed = "WARNING: Can't rewrite " + std::string(kind) + " " + path;
    if (batch.Replace(path, rest.kept, {failed}) == COPY_OK) return;
    Report(run, failed);
  }
  run.Warnings = true;
}

}  // namespace kestrix
