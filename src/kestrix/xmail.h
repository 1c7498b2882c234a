// Queue export: the ArcMail bundles in D'Bridge's outbound queue go to the
// feeds' FTP outbound directories under fresh ArcMail names, and each
// feed's general queue file is worked through.
#pragma once

#include <string>

#include "kestrix/run.h"

namespace kestrix {

// May end the run with 251 (a general queue file that cannot be opened).
void CheckXmail(Run& run);

// Works through one general queue file, QuePath\entry, of a feed.
void ExportGeneralQueue(Run& run, const FeedRecord& feed, const std::string& entry);

}  // namespace kestrix
