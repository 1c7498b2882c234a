// What both export stages ask of one FTP feed: which flavours leave for it,
// whether it has somewhere to leave to, and which names a queue line may give
// a file in its outbound directory.
#pragma once

#include <string>
#include <string_view>

#include "kestrix/run.h"

namespace kestrix {

// True when a queue line's flavour letter is exported for the feed: "N"
// always, "C" with SEND_CRASH, "I" with SEND_IMM, nothing else.
bool Eligible(char flavour, const FeedRecord& feed);

// True when the feed has an FTP outbound directory to export to. A block
// with FTPFEED but no FTPOUT has none: its mail would land in the root.
bool HasOutbound(const FeedRecord& feed);

// Whether two configured paths are one directory as written (the drive
// and each name in any case, separators however many).
bool SameDirectory(std::string_view a, std::string_view b);

// Whether the feed has an FTPIN of its own to collect from: set, and not
// the system's FTPIN, as written or (once HoldInbounds has looked) by
// identity: a link to it, or a spelling with "..", is the system's too.
bool HasOwnInbound(const Run& run, const FeedRecord& feed);

// The feed's address, zone:net/node.point.
std::string FeedAddress(const FeedRecord& feed);

// True when the name names one file in the directory it is joined to, and
// nowhere else: no drive, no directory, not "." or "..", no wildcard and no
// other character DOS does not allow in a name.
bool PlainFileName(std::string_view name);

}  // namespace kestrix
