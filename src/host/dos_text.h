// The few character rules of DOS names that every part of the host layer
// shares: separators, drive letters, and case (ASCII letters only, as DOS
// folds them; CP437's other letters keep their case).
#pragma once

#include <string>
#include <string_view>
#include <vector>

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

// DOS path text as a key for a map: capitals, "\\" for "/", no separator
// doubled or at the end. Two spellings of one path the program forms give
// one key.
inline std::string DosKey(std::string_view dos) {
  std::string key;
  for (char c : dos) {
    c = c == '/' ? '\\' : Upper(c);
    if (c == '\\' && !key.empty() && key.back() == '\\') continue;
    key += c;
  }
  while (key.size() > 1 && key.back() == '\\') key.pop_back();
  return key;
}

// DOS path text taken apart as Windows takes it: where it starts ("C:",
// "C:\\", "\\" or nothing) and its names, "." dropped and ".." taking the
// name before it away (never above the start).
struct DosNames {
  std::string start;
  std::vector<std::string> names;
};

inline DosNames SplitDosNames(std::string_view path) {
  DosNames out;
  std::size_t i = 0;
  if (path.size() >= 2 && path[1] == ':' && IsLetter(path[0])) {
    out.start = std::string(path.substr(0, 2));
    i = 2;
  }
  if (i < path.size() && IsDosSeparator(path[i])) out.start += '\\';
  while (i < path.size()) {
    while (i < path.size() && IsDosSeparator(path[i])) ++i;
    std::size_t j = i;
    while (j < path.size() && !IsDosSeparator(path[j])) ++j;
    std::string_view name = path.substr(i, j - i);
    if (name == "..") {
      if (!out.names.empty()) out.names.pop_back();
    } else if (!name.empty() && name != ".") {
      out.names.emplace_back(name);
    }
    i = j;
  }
  return out;
}

// The directory that holds a file, as the file system finds the file: a
// name with separators, "." or ".." after or within it
// ("C:\\FILES\\X.PKT\\.", "C:\\FILES\\SUB\\..\\X.PKT") is taken apart as
// Windows and the memory disk take it, so that the file is never taken for
// a directory. "." when the name has no directory.
inline std::string DosParent(std::string_view path) {
  DosNames split = SplitDosNames(path);
  std::string dir = split.start;
  for (std::size_t i = 0; i + 1 < split.names.size(); ++i) dir += split.names[i] + '\\';
  return dir.empty() ? std::string(".") : dir;
}

}  // namespace kestrix::host
