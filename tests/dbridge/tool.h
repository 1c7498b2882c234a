// What the harness's programs share: a failure that names the program and
// ends it with 2, a stop asked for by a signal, and the kinds of item the
// writer queues with the tokens that find them again.
#pragma once

#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace dbridge {

// The program's name in its failures; each sets it first thing.
inline const char* toolName = "dbridge";

inline volatile std::sig_atomic_t stopRequested = 0;

inline void OnSignal(int) {
  stopRequested = 1;
}

[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", toolName, what.c_str());
  std::exit(2);
}

[[noreturn]] inline void FailErrno(const std::string& what, const std::string& path) {
  Fail(what + " " + path + ": " + std::strerror(errno));
}

// The value after the option argv[*i], moving *i on to it.
inline std::string Value(int argc, char** argv, int* i) {
  if (*i + 1 >= argc) Fail(std::string("no value after ") + argv[*i]);
  return argv[++*i];
}

// The same, a number of no sign.
inline double Number(int argc, char** argv, int* i) {
  const std::string v = Value(argc, argv, i);
  char* end = nullptr;
  const double d = std::strtod(v.c_str(), &end);
  if (v.empty() || *end != '\0' || d < 0) Fail("not a number: " + v);
  return d;
}

// What D'Bridge queues for a feed, by the letter that starts its manifest
// line: a netmail message (in a packet), a file attach (a line of the
// packet queue file), an ArcMail bundle's piece (in QUEDIR/N-base), an
// AREAFIX request and a file transfer (lines of the general queue file).
enum class Kind { Message, Attach, Bundle, Request, Transfer };
inline constexpr int kKinds = 5;

struct KindInfo {
  char letter;
  const char* token;  // the token's prefix; six digits follow
  const char* name;   // in the figures
};
inline constexpr KindInfo kKindInfo[kKinds] = {
    {'M', "KXTOKEN-", "messages"},    {'A', "KXATTACH-", "attaches"},
    {'B', "KXBUNDLE-", "bundles"},    {'R', "KXAREAFIX-", "requests"},
    {'T', "KXXFER-", "transfers"},
};
inline const KindInfo& Info(Kind k) {
  return kKindInfo[static_cast<int>(k)];
}

inline std::string Token(Kind k, long serial) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%06ld", Info(k).token, serial);
  return buf;
}

// Every token in the bytes, whole: a prefix and six digits.
struct Found {
  Kind kind;
  std::string token;
  std::size_t at;
};
inline std::vector<Found> TokensIn(const std::string& b) {
  std::vector<Found> found;
  for (std::size_t at = b.find("KX"); at != std::string::npos; at = b.find("KX", at + 1)) {
    for (int k = 0; k < kKinds; ++k) {
      const std::string prefix = kKindInfo[k].token;
      if (b.compare(at, prefix.size(), prefix) != 0) continue;
      const std::size_t end = at + prefix.size() + 6;
      if (end > b.size()) break;
      bool digits = true;
      for (std::size_t i = at + prefix.size(); i < end; ++i)
        digits = digits && b[i] >= '0' && b[i] <= '9';
      if (digits) found.push_back({static_cast<Kind>(k), b.substr(at, end - at), at});
      break;
    }
  }
  return found;
}

// FNV-1a, 64 bits, in hexadecimal: what finds a whole file again.
inline std::string HashText(const std::string& bytes) {
  std::uint64_t h = 14695981039346656037ULL;
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  char buf[20];
  std::snprintf(buf, sizeof buf, "%016" PRIx64, h);
  return buf;
}

}  // namespace dbridge
