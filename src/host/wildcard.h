// DOS wildcard matching of one directory entry name, and the split of a
// DOS path into its directory and its name.
#pragma once

#include <string_view>

namespace kestrix::host {

// True when `name` matches `pattern` the way DOS matches them: the name and
// the extension (after the last full stop) are matched apart; "?" matches any
// one character or nothing at the end of a part; "*" matches the rest of its
// part; letters compare without regard to case. "*.*" matches every name.
bool DosMatch(std::string_view pattern, std::string_view name);

// Where the directory part of DOS path text ends: after its last "\" or
// "/", or after a drive's colon; 0 when it has none.
std::size_t DosDirectoryEnd(std::string_view path);

// True when the text holds "?" or "*".
bool HasWildcards(std::string_view pattern);

}  // namespace kestrix::host
