// The other half of a feed (-I): what it uploaded into its own inbound
// directory (its FTPIN) is taken into the system's inbound (the global
// FTPIN, where the mailer or the tosser looks), whole and once.
//
// An upload is taken only once it is done: not under a temporary's name,
// not being written (no other program holding a write lock on it, as an FTP
// server does while it receives), unchanged for SETTLE seconds, whole where
// its format shows its end, and not logged incomplete by the FTP server.
// Links, files with a second name, what is no plain file and names a DOS
// mailer cannot use are refused with a warning and left where they are.
//
// Each upload goes through the run's batch as an export does: copied under
// no name or a hidden one, published with the commit, and its source removed
// only once the copy is out; never over a file already in the inbound.
#pragma once

#include <string>
#include <string_view>

#include "kestrix/run.h"

namespace kestrix {

// Collects every feed's finished uploads. Runs after the export stages, in
// the same batch.
void CollectUploads(Run& run);

// The name an upload gets in the inbound when its own is taken there: a new
// eight-character base name of hexadecimal digits from *seed (which moves
// on), keeping the upload's extension (".PKT", a bundle's day and number).
std::string NewUploadName(std::string_view name, std::uint32_t* seed);

}  // namespace kestrix
