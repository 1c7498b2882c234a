// The few character rules of DOS names that every part of the host layer
// shares: separators, drive letters, and case (ASCII letters only, as DOS
// folds them; CP437's other letters keep their case).
#pragma once

#include <string>
#include <string_view>

namespace kestrix::host {

inline bool IsDosSeparator(char c) {
  return c == '\\' || c == '/';
}

inline bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

inline char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

inline char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string Map(std::string_view s, char (*f)(char)) {
  std::string out(s);
  for (char& c : out) c = f(c);
  return out;
}

inline std::string UpperText(std::string_view s) {
  return Map(s, Upper);
}

inline bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

}  // namespace kestrix::host
