#include "kestrix/queue_file.h"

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
  host::FileSystem& fs = run.host.fs;
  if (rest.kept.empty()) {
    if (fs.Delete(path) == host::DOS_OK) return;
    Report(run, "WARNING: Can't delete " + std::string(kind) + " " + path);
  } else {
    if (ReplaceFile(fs, path, rest.kept) == COPY_OK) return;
    Report(run, "WARNING: Can't rewrite " + std::string(kind) + " " + path);
  }
  run.Warnings = true;
}

}  // namespace kestrix
