// Packet export: the netmail packets and file attaches that D'Bridge has
// queued for each feed go to the feed's FTP outbound directory.
#pragma once

#include <string_view>

#include "kestrix/run.h"

namespace kestrix {

// Stands between a source and a destination in export and detail lines.
inline constexpr std::string_view ARROW = " \x10 ";

// Works through every feed's packet queue file. May end the run with 253 (a
// queue file that cannot be opened) or 252 (a packet that cannot be opened).
void CheckPackets(Run& run);

// True when a queue line's flavour letter is exported for the feed.
bool Eligible(char flavour, const FeedRecord& feed);

// True when the feed has an FTP outbound directory to export to. A block
// with FTPFEED but no FTPOUT has none: its mail would land in the root.
bool HasOutbound(const FeedRecord& feed);

// The feed's address, zone:net/node.point.
std::string FeedAddress(const FeedRecord& feed);

// True when the name names a file in the directory it is joined to, and
// nowhere else: no drive, no directory, not "." or "..".
bool PlainFileName(std::string_view name);

}  // namespace kestrix
