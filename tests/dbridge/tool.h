// What the harness's programs share: a failure that names the program and
// ends it with 2, and a stop asked for by a signal.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

}  // namespace dbridge
