/*
 * Each function builds a new string from its arguments. Where the result can be as long as the
 * input it goes through Cut255; PadRight limits the requested size to 255 instead.
 */
#include "toolkit/strings.h"

#include <algorithm>
#include <vector>

namespace kestrix {

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return Cut255(std::move(out));
}

std::string ExtractWords(int startWord, int noWords, std::string_view s) {
  if (startWord < 1 || noWords < 1) return {};
  // Where each word begins and ends (one past its last character).
  std::vector<std::pair<std::size_t, std::size_t>> words;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] == ' ') {
      ++i;
      continue;
    }
    std::size_t begin = i;
    while (i < s.size() && s[i] != ' ') ++i;
    words.emplace_back(begin, i);
  }
  std::size_t first = static_cast<std::size_t>(startWord) - 1;
  if (first >= words.size()) return {};
  // Asking for too many words takes what is there: five words from the third of "a b c d" give
  // min(2 + 5 - 1, 3) = 3, so "c d".
  std::size_t last = std::min(first + static_cast<std::size_t>(noWords) - 1, words.size() - 1);
  std::size_t begin = words[first].first;
  return Cut255(std::string(s.substr(begin, words[last].second - begin)));
}

std::string PadRight(std::string_view s, int size, char pad) {
  // A negative size counts as 0 and gives empty text.
  std::size_t n = static_cast<std::size_t>(std::clamp(size, 0, static_cast<int>(MAXTEXT)));
  if (s.size() >= n) return std::string(s.substr(0, n));
  return std::string(n - s.size(), pad) + std::string(s);
}

std::string Int_to_Str(std::int64_t n) {
  return std::to_string(n);
}

std::string First(int n, std::string_view s) {
  std::size_t count = static_cast<std::size_t>(std::max(n, 0));
  return Cut255(std::string(s.substr(0, std::min(count, s.size()))));
}

std::string Last(int n, std::string_view s) {
  // Limited to the length first, because s.size() - count is unsigned and would wrap round.
  std::size_t count = std::min(static_cast<std::size_t>(std::max(n, 0)), s.size());
  return Cut255(std::string(s.substr(s.size() - count)));
}

}  // namespace kestrix
