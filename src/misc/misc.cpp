#include "misc/misc.h"

#include <algorithm>
#include <cstdint>

namespace kestrix {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool IsNumberForm(std::string_view s, std::int32_t* value) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  }
  if (i == s.size()) return false;  // nothing but blanks, a sign or a "$"

  // Leading zeros may be many, so the magnitude is capped rather than summed
  // without bound; anything past the cap is out of range anyway.
  constexpr std::int32_t kCap = 65536;
  std::int32_t magnitude = 0;
  for (; i < s.size(); ++i) {
    int d = HexDigit(s[i]);
    if (d < 0 || d >= base) return false;
    magnitude = std::min(magnitude * base + d, kCap);
  }
  *value = negative ? -magnitude : magnitude;
  return true;
}

bool ParseNum(std::string_view s, std::int16_t* value) {
  std::int32_t n = 0;
  if (!IsNumberForm(s, &n) || n < -32768 || n > 32767) return false;
  *value = static_cast<std::int16_t>(n);
  return true;
}

std::int16_t StrToNum(std::string_view s) {
  std::int16_t n = 0;
  return ParseNum(s, &n) ? n : 0;
}

std::string IntStr(std::int16_t n, int width) {
  std::string digits = std::to_string(n);
  std::size_t w = static_cast<std::size_t>(std::clamp(width, 0, static_cast<int>(MAXTEXT)));
  if (digits.size() < w) digits.insert(0, w - digits.size(), ' ');
  // The padding goes in as blanks and every blank becomes "0", so a negative
  // number keeps its zeros in front of the sign: IntStr(-5, 3) is "0-5".
  std::replace(digits.begin(), digits.end(), ' ', '0');
  if (digits.size() > 10) digits.resize(10);
  return digits;
}

std::string Trim(std::string_view s) {
  std::size_t begin = s.find_first_not_of(' ');
  if (begin == std::string_view::npos) return {};
  std::size_t end = s.find_last_not_of(' ');
  return Cut255(std::string(s.substr(begin, end - begin + 1)));
}

bool CheckNum(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string UpCaseStr(std::string_view s) {
  return Upper(s);
}

std::string TrimPath(std::string_view s) {
  if (!s.empty() && s.back() == '\\') s.remove_suffix(1);
  return Cut255(std::string(s));
}

std::string WordStr(std::string_view s, int n) {
  if (n < 1) return {};
  int count = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    // Between words: a blank is skipped, anything else (";" too) opens a word.
    if (s[i] == ' ') {
      ++i;
      continue;
    }
    std::size_t begin = i++;
    while (i < s.size() && s[i] != ' ' && s[i] != ';') ++i;
    if (++count == n) return Cut255(std::string(s.substr(begin, i - begin)));
    // The blank or ";" that closed the word is used up with it.
    if (i < s.size()) ++i;
  }
  return {};
}

}  // namespace kestrix
