// An I/O failure that no stage handles. It ends the run with the runtime-error
// line; the place names the operation and the DOS path, "create C:\DB\X.LOG".
#pragma once

#include <string>
#include <string_view>

namespace kestrix::host {

struct IoError {
  int code;
  std::string place;
};

// Throws IoError when err is not 0.
inline void Check(int err, std::string_view operation, std::string_view path) {
  if (err != 0) throw IoError{err, std::string(operation) + " " + std::string(path)};
}

}  // namespace kestrix::host
