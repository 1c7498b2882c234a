// At the start of a run, with the lock held: what an earlier run left half
// done is finished before anything new is exported.
#pragma once

#include "kestrix/run.h"

namespace kestrix {

// Finishes the batch of a journal that an earlier run left (one log line
// says what was done), step by step as the commit would have: a step that
// cannot be done is reported and the steps that do not wait for it are
// still done; such a journal, or one that cannot be read, is set aside (a
// warning). Then takes away the hidden temporary files that a stopped run
// can have left in the directories this run works in. A journal that is
// there but cannot be opened or read ends the run: nothing is swept then.
void RecoverBatch(Run& run);

}  // namespace kestrix
