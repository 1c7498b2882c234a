// What the export stages leave of a D'Bridge queue file once they have worked
// through it: the lines whose item was not exported and still may be, byte
// for byte and in their order.
#pragma once

#include <string>
#include <string_view>

#include <optional>

#include "kestrix/batch.h"
#include "kestrix/run.h"

namespace kestrix {

// What becomes of one queue line: it leaves the file with its item, or it
// stays, for a later run and for D'Bridge.
enum class Line { Leaves, Stays };

// What became of a line, and the publication its going waits for: a line
// whose item's copy is dropped at the commit stays after all.
struct Verdict {
  Verdict(Line l, std::optional<StepId> a = std::nullopt) : line(l), after(a) {}  // NOLINT
  Line line;
  std::optional<StepId> after;
};

// A line whose file cannot be sent: it goes only if the file is gone for
// good, not when its directory or drive is missing for now.
Verdict Unsendable(Batch& batch, const std::string& file);

// Whether a file of the target's name waits in the feed's outbound
// directory (or is about to, by this batch): the feed has not fetched it
// yet, and a copy over it would lose it. Said, and the item stays queued
// until the name is free.
bool NotFetchedYet(Run& run, const std::string& target, const std::string& source);

// Says that another program holds `path` so that it cannot be read (a
// packet: "it"; a queue file: "its items"), which stays for the next run.
void SayHeld(Run& run, const std::string& path, const char* what);

// The lines as they stood in the file, and whether any line left it.
struct QueueRest {
  void Add(Verdict verdict, const std::string& raw);

  QueueLines lines;
  bool changed = false;
  bool empty = true;  // no line stays
};

// Outside test mode, replaces the file with the kept lines in one step, so
// that D'Bridge never reads half of it, or deletes it when none are left. A
// file that keeps every line is left alone. `kind` names the file in the
// warning when that fails ("General Queue File"): the old file stays, and
// with it lines already exported, which the next run exports again.
// `stamp` is the file as it was opened to be read.
void RewriteQueueFile(Run& run, const std::string& path, const FileStamp& stamp,
                      std::string_view kind, QueueRest rest);

}  // namespace kestrix
