// A scratch directory per test: removed when the test passes, kept (and its
// path printed) when it fails.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kestrix::testing {

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // The host path of a name below the scratch directory, as text.
  std::string operator/(std::string_view relative) const;

  // Writes a file (making its directories), returns its host path.
  std::string Write(std::string_view relative, std::string_view bytes) const;
  std::string Read(std::string_view relative) const;
  bool Exists(std::string_view relative) const;
  void MakeDir(std::string_view relative) const;
  // Adds bytes to the end of a file given by its host path.
  static void AppendTo(const std::string& path, std::string_view bytes);
  // Names of the entries of a directory below the scratch directory, sorted.
  std::string List(std::string_view relative = "") const;

 private:
  std::filesystem::path path_;
};

// A file's whole content, or "<missing>".
std::string ReadHostFile(const std::string& path);

// Clears every write permission bit of a file.
void MakeReadOnly(const std::string& path);

}  // namespace kestrix::testing
