/*
 * Matches names against DOS wildcards by splitting both at the last dot and comparing base and
 * extension separately, so "*.*" also takes a name without a dot, while "*" takes no name with an
 * extension.
 */
#include "host/wildcard.h"

namespace kestrix::host {
namespace {

char Fold(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool MatchPart(std::string_view pattern, std::string_view text) {
  std::size_t t = 0;
  for (char p : pattern) {
    // The rest of this part of the pattern is not looked at: "A*B" matches "AXC".
    if (p == '*') return true;
    if (p == '?') {
      if (t < text.size()) ++t;
      continue;
    }
    if (t >= text.size() || Fold(text[t]) != Fold(p)) return false;
    ++t;
  }
  return t == text.size();
}

void SplitAtLastDot(std::string_view s, std::string_view* base, std::string_view* ext) {
  std::size_t dot = s.rfind('.');
  if (dot == std::string_view::npos) {
    *base = s;
    *ext = {};
  } else {
    *base = s.substr(0, dot);
    *ext = s.substr(dot + 1);
  }
}

}  // namespace

// The result counts the separator or colon itself: "C:\A\B" gives 5, "C:X" gives 2.
std::size_t DosDirectoryEnd(std::string_view path) {
  std::size_t cut = path.find_last_of("\\/");
  if (cut != std::string_view::npos) return cut + 1;
  if (path.size() >= 2 && path[1] == ':') return 2;
  return 0;
}

bool HasWildcards(std::string_view pattern) {
  return pattern.find_first_of("?*") != std::string_view::npos;
}

bool DosMatch(std::string_view pattern, std::string_view name) {
  std::string_view pbase, pext, nbase, next;
  SplitAtLastDot(pattern, &pbase, &pext);
  SplitAtLastDot(name, &nbase, &next);
  return MatchPart(pbase, nbase) && MatchPart(pext, next);
}

}  // namespace kestrix::host
