// Reading a DOS text file line by line: lines end with CR LF (a lone CR or
// LF is taken as well), a 0x1A ends the file, and a line longer than 255
// characters is cut there, the rest of it skipped.
#pragma once

#include <array>
#include <string>

#include "host/host.h"

namespace kestrix {

class TextReader {
 public:
  TextReader(host::FileSystem& fs, std::string path) : file_(fs), fs_(fs), path_(std::move(path)) {}

  // Opens the file for reading; a DOS error number, 0 when it is open.
  int Open();
  // The next line; false at the end of the file. When `raw` is given it gets
  // the line's bytes as they stand in the file, uncut and with its line end.
  // A read that fails throws host::IoError.
  bool ReadLine(std::string* line, std::string* raw = nullptr);
  // What the open file is (its stamp as it was opened, when asked first).
  int Info(host::EntryInfo* info) { return fs_.Info(file_.handle, info); }
  // Closes the file; a failure throws host::IoError.
  void Close();

  const std::string& Path() const { return path_; }

 private:
  // The next byte, or -1 at the end of the file.
  int Get();
  int Peek();

  host::ScopedFile file_;
  host::FileSystem& fs_;
  std::string path_;
  std::array<char, 4096> buffer_{};
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool end_ = false;
};

}  // namespace kestrix
