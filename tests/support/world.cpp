/*
 * Implements one tree-of-files interface twice, on a scratch directory of the real disk and on a
 * disk in memory. Changes go straight to the disk beneath the file system under test, which itself
 * maps only drive C:, to the tree's folder "c". Host is the link between the two: the drive
 * mapping and the direct changes must agree on the paths it gives.
 */
#include "support/world.h"

#include <filesystem>
#include <system_error>

namespace kestrix::testing {

namespace stdfs = std::filesystem;

DiskWorld::DiskWorld()
    : fs_([this](char letter) -> std::optional<std::string> {
        if (letter == 'C') return Host("c");
        return std::nullopt;
      }) {
  dir_.MakeDir("c");
}

std::unique_ptr<host::DiskFileSystem> DiskWorld::Unmapped() {
  return std::make_unique<host::DiskFileSystem>(nullptr);
}

std::string DiskWorld::Host(const std::string& relative) const {
  return (dir_.Path() / stdfs::path(relative)).make_preferred().string();
}

void DiskWorld::Write(const std::string& relative, const std::string& bytes) {
  dir_.Write(relative, bytes);
}

void DiskWorld::MakeDir(const std::string& relative) {
  dir_.MakeDir(relative);
}

void DiskWorld::MakeReadOnly(const std::string& relative) {
  // Qualified, because the member of the same name hides the free function.
  testing::MakeReadOnly(Host(relative));
}

void DiskWorld::Remove(const std::string& relative) {
  stdfs::remove_all(Host(relative));
}

std::string DiskWorld::Read(const std::string& relative) {
  return dir_.Read(relative);
}

std::string DiskWorld::List(const std::string& relative) const {
  return dir_.List(relative);
}

char DiskWorld::AbsentDrive() const {
  // On Windows drive letters are the machine's own: take one it lacks.
  for (char c = 'Q'; c <= 'Z'; ++c) {
    std::error_code ec;
    if (!stdfs::exists(std::string(1, c) + ":\\", ec)) return c;
  }
  // Each letter from Q to Z is in use; zero tells the caller that none was found.
  return 0;
}

MemoryWorld::MemoryWorld(bool ignoresCase)
    : disk_(ignoresCase), fs_(disk_, [this](char letter) -> std::optional<std::string> {
        if (letter == 'C') return Host("c");
        return std::nullopt;
      }) {
  // The memory disk starts without the folder that C: maps to, so it is added here.
  disk_.AddDir(Host("c"));
}

std::unique_ptr<host::DiskFileSystem> MemoryWorld::Unmapped() {
  return std::make_unique<host::DiskFileSystem>(disk_, nullptr);
}

std::string MemoryWorld::Host(const std::string& relative) const {
  // "c/db/x" becomes "D:\tree\c\db\x".
  std::string path = "D:\\tree\\" + relative;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

void MemoryWorld::Write(const std::string& relative, const std::string& bytes) {
  disk_.AddFile(Host(relative), bytes);
}

void MemoryWorld::MakeDir(const std::string& relative) {
  disk_.AddDir(Host(relative));
}

void MemoryWorld::MakeReadOnly(const std::string& relative) {
  disk_.SetReadOnly(Host(relative));
}

void MemoryWorld::Remove(const std::string& relative) {
  disk_.Remove(Host(relative));
}

std::string MemoryWorld::Read(const std::string& relative) {
  host::FileHandle h;
  // Gives the same text as ReadHostFile for a file that cannot be opened, so a test can expect one
  // answer from either world.
  if (disk_.Open(Host(relative), host::OpenMode::Read, &h) != host::DOS_OK) return "<missing>";
  std::string bytes;
  char buffer[4096];
  std::size_t got = 0;
  // A successful read of zero bytes marks the end of the file.
  while (disk_.Read(h, buffer, sizeof buffer, &got) == host::DOS_OK && got > 0)
    bytes.append(buffer, got);
  disk_.Close(h);
  return bytes;
}

std::string MemoryWorld::List(const std::string& relative) const {
  std::string out;
  for (const std::string& n : disk_.Names(Host(relative))) out += (out.empty() ? "" : " ") + n;
  return out;
}

}  // namespace kestrix::testing
