// What the export stages leave of a D'Bridge queue file once they have worked
// through it: the lines whose item was not exported and still may be, byte
// for byte and in their order.
#pragma once

#include <string>
#include <string_view>

#include "kestrix/run.h"

namespace kestrix {

// What became of one queue line: dropped, so that it leaves the file, or
// kept, for a later run and for D'Bridge.
enum class Line { Drop, Keep };

// The kept lines as they stood in the file, and whether any line left it.
struct QueueRest {
  void Add(Line line, const std::string& raw);

  std::string kept;
  bool changed = false;
};

// Outside test mode, replaces the file with the kept lines in one step, so
// that D'Bridge never reads half of it, or deletes it when none are left. A
// file that keeps every line is left alone. `kind` names the file in the
// warning when that fails ("General Queue File"): the old file stays, and
// with it lines already exported, which the next run exports again.
void SettleQueueFile(Run& run, const std::string& path, std::string_view kind,
                     const QueueRest& rest);

}  // namespace kestrix
