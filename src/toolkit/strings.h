// General string operations.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrix {

inline constexpr std::size_t MAXTEXT = 255;

// Cuts a text to the 255 characters a text may hold.
inline std::string Cut255(std::string s) {
  if (s.size() > MAXTEXT) s.resize(MAXTEXT);
  return s;
}

// Letters a to z in capitals; every other character unchanged.
std::string Upper(std::string_view s);

// The stretch of S covering NoWords words from word StartWord on, words being
// separated by blanks only; the blanks between the words taken stay as
// written, blanks after the last word taken do not. Empty when S has fewer
// than StartWord words.
std::string ExtractWords(int startWord, int noWords, std::string_view s);

// Exactly `size` characters: S right-aligned behind `pad` characters, or its
// first `size` characters when it is longer.
std::string PadRight(std::string_view s, int size, char pad);

// N in decimal, a "-" in front when negative, no padding. Wide enough for
// the size of any file.
std::string Int_to_Str(std::int64_t n);

// The first (last) N characters of S, or S when it is no longer than that.
std::string First(int n, std::string_view s);
std::string Last(int n, std::string_view s);

}  // namespace kestrix
