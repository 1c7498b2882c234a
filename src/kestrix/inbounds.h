// The directories of the collection (-I): the system's FTPIN and each
// feed's own. A feed controls what lies in its FTPIN, and may be able to
// swap the FTPIN itself for a link or for another directory at any moment,
// so a directory is known by what it is, not by how it is written: by the
// identity the host gives it (device and inode, volume serial and file
// index), and by its text only where the host gives none.
//
// Calling sequence:
//
//   HoldInbounds          once the configuration is read: each FTPIN as it
//                         is when the run begins
//   RefuseSharedInbounds  with -I, before anything moves: a feed's FTPIN
//                         that is an FTPOUT or a directory of D'Bridge's or
//                         this program's, or a system FTPIN among those,
//                         ends the run (245)
//   InboundStillHeld      before an upload is looked at, and after it is
//                         staged: the feed's FTPIN is still that directory
//   HeldInboundCheck      for the commit: the same, just before a file in a
//                         feed's FTPIN is taken aside or deleted
#pragma once

#include <string>
#include <string_view>

#include "kestrix/run.h"
#include "kestrix/take_aside.h"

namespace kestrix {

// Looks at every FTPIN (the system's, each feed's) as the run begins.
void HoldInbounds(Run& run);

// Whether two directories, each with what the host told of it, are one: the
// same identity where the host gave both, else the same text.
bool OneDirectory(std::string_view a, const DirIdentity& ia, std::string_view b,
                  const DirIdentity& ib);

// With -I: ends the run with 245, before anything is exported or moved,
// where a feed's FTPIN (by identity) is any feed's FTPOUT, D'Bridge's
// packet, queue or netmail directory, this program's own directory (where
// its configuration, journal, lock, transfer-log position and ArcMail
// histories are) or its log's; and where the system's FTPIN is one of
// those. A feed whose FTPIN is the system's is passed over, not refused.
void RefuseSharedInbounds(Run& run);

// Whether the feed's FTPIN is still the directory it was when the run
// began; a warning says why not when it is not.
bool InboundStillHeld(Run& run, const FeedRecord& feed);

// For the commit's take-asides: Held or Lost for a path in a feed's FTPIN
// (whether that is still the directory it was when the run began), Free,
// without a look, for a path anywhere else; none when no feed's FTPIN can
// be told by its identity.
DirectoryCheck HeldInboundCheck(Run& run);

}  // namespace kestrix
