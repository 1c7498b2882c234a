#include "toolkit/files.h"

#include <functional>

#include "host/dos_text.h"
#include "host/io_error.h"
#include "host/wildcard.h"
#include "toolkit/strings.h"

namespace kestrix {
namespace {

using host::DOS_OK;
using host::FileSystem;
using host::OpenMode;
using host::ScopedFile;

// The directory piece of a path: up to and including the last "\" or ":".
std::string_view DirectoryPiece(std::string_view full) {
  std::size_t cut = full.find_last_of("\\:");
  return full.substr(0, cut == std::string_view::npos ? 0 : cut + 1);
}

bool SameVersion(const host::EntryInfo& a, const host::EntryInfo& b) {
  return a.size == b.size && a.mtimeNs == b.mtimeNs && a.device == b.device && a.inode == b.inode;
}

}  // namespace

bool Exist(FileSystem& fs, const std::string& filename) {
  if (filename.empty()) return false;
  host::DirEntry entry;
  return fs.Find(filename)->Next(&entry);
}

int ReadAt(host::FileSystem& fs, host::FileHandle file, std::int64_t at, std::size_t n,
           std::string* out) {
  out->assign(n, '\0');
  if (int err = fs.Seek(file, at)) return err;
  std::size_t have = 0;
  while (have < n) {
    std::size_t got = 0;
    if (int err = fs.Read(file, out->data() + have, n - have, &got)) return err;
    if (got == 0) break;
    have += got;
  }
  out->resize(have);
  return host::DOS_OK;
}

std::vector<std::string> PathNames(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') path.remove_prefix(2);
  std::vector<std::string> names;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && host::IsDosSeparator(path[i])) ++i;
    const std::size_t start = i;
    while (i < path.size() && !host::IsDosSeparator(path[i])) ++i;
    if (i > start) names.push_back(Upper(path.substr(start, i - start)));
  }
  return names;
}

char PathSeparator(std::string_view path) {
  const std::size_t at = path.find_first_of("\\/");
  return at == std::string_view::npos ? '\\' : path[at];
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string path(dir);
  path += PathSeparator(dir);
  path += name;
  return path;
}

std::string CopyTempName(std::string_view target) {
  std::size_t end = host::DosDirectoryEnd(target);
  std::string temp(target.substr(0, end));
  temp += '.';
  temp += target.substr(end);
  temp += ".tmp";
  return temp;
}

namespace {

// Writes a new file under the hidden temporary name of `targetFile`: `fill`
// writes it (returning false when the disk is full). On every way out but
// COPY_OK the temporary file is taken away again.
std::uint8_t Stage(FileSystem& fs, const std::string& targetFile,
                   const std::function<bool(host::FileHandle)>& fill, bool sync) {
  const std::string temp = CopyTempName(targetFile);
  ScopedFile target(fs);
  // What stands at the name is a stale temporary, or what another program
  // put there (a link is not made anew through): it goes first.
  if (fs.Open(temp, OpenMode::Create, &target.handle) != DOS_OK &&
      (fs.Delete(temp) != DOS_OK || fs.Open(temp, OpenMode::Create, &target.handle) != DOS_OK))
    return COPY_NO_TARGET;
  auto discard = [&] {
    target.Close();
    fs.Delete(temp);
  };
  bool whole = false;
  try {
    whole = fill(target.handle);
    if (whole && sync) host::Check(fs.Sync(target.handle), "sync", targetFile);
  } catch (const host::IoError&) {
    discard();
    throw;
  }
  if (!whole) {
    discard();
    return COPY_DISK_FULL;
  }
  if (int err = target.Close()) {
    fs.Delete(temp);
    host::Check(err, "close", targetFile);
  }
  return COPY_OK;
}

// Makes a staged file appear under `targetFile` all at once: the data was
// flushed to stable storage before it is renamed over the target and the
// directory synced, so the target is absent, as it was, or whole.
std::uint8_t Publish(FileSystem& fs, const std::string& targetFile,
                     const std::function<bool(host::FileHandle)>& fill) {
  std::uint8_t staged = Stage(fs, targetFile, fill, /*sync=*/true);
  if (staged != COPY_OK) return staged;
  const std::string temp = CopyTempName(targetFile);
  if (fs.Rename(temp, targetFile) != DOS_OK) {
    fs.Delete(temp);
    return COPY_NO_TARGET;
  }
  const std::string directory = host::DosParent(targetFile);
  host::Check(fs.SyncDir(directory), "sync", directory);
  return COPY_OK;
}

// Copies source into what `write` stages or publishes, by the file system's
// CopyData (the host may move the data itself); `size` gets the bytes copied.
std::uint8_t Copy(
    FileSystem& fs, const std::string& sourceFile, const std::string& targetFile,
    std::int64_t* size, host::EntryInfo* sourceOut, OpenMode sourceMode,
    const std::function<std::uint8_t(const std::function<bool(host::FileHandle)>&)>& write) {
  if (sourceFile.empty()) return COPY_NO_SOURCE;
  if (targetFile.empty()) return COPY_NO_TARGET;

  // A copy onto its own source would destroy it; only a target that is
  // there can be the source.
  host::EntryInfo sourceInfo, targetInfo;
  bool targetThere = fs.Stat(targetFile, &targetInfo) == DOS_OK;
  if (targetThere && fs.Stat(sourceFile, &sourceInfo) == DOS_OK &&
      sourceInfo.device == targetInfo.device && sourceInfo.inode == targetInfo.inode)
    return COPY_SAME_FILE;

  ScopedFile source(fs);
  if (fs.Open(sourceFile, sourceMode, &source.handle) != DOS_OK) return COPY_NO_SOURCE;
  // The rename would replace a read-only file without asking; DOS would not.
  if (targetThere && (targetInfo.directory || targetInfo.readOnly)) return COPY_NO_TARGET;

  host::EntryInfo before;
  host::Check(fs.Info(source.handle, &before), "read", sourceFile);
  bool changed = false;
  std::int64_t copied = 0;
  std::uint8_t result = write([&](host::FileHandle target) {
    // As much as the source held when it was opened: one that grows
    // meanwhile is caught below, and is never copied without end.
    host::Copied done;
    int err = fs.CopyData(source.handle, target, before.size, &done);
    copied = done.bytes;
    if (err && done.inRead) host::Check(err, "read", sourceFile);
    host::Check(err, "write", targetFile);
    if (done.full) return false;
    // The file as it is now, through the open file and by its name: grown,
    // rewritten or replaced while it was read, it is not this copy.
    host::EntryInfo after, named;
    host::Check(fs.Info(source.handle, &after), "read", sourceFile);
    changed = !SameVersion(before, after) || fs.Stat(sourceFile, &named) != DOS_OK ||
              !SameVersion(before, named);
    return !changed;
  });
  host::Check(source.Close(), "close", sourceFile);
  if (size) *size = copied;
  if (sourceOut) *sourceOut = before;
  return changed ? static_cast<std::uint8_t>(COPY_CHANGED) : result;
}

std::function<bool(host::FileHandle)> Bytes(FileSystem& fs, const std::string& path,
                                            std::string_view bytes) {
  return [&fs, path, bytes](host::FileHandle file) {
    std::size_t put = 0;
    host::Check(fs.Write(file, bytes.data(), bytes.size(), &put), "write", path);
    return put == bytes.size();
  };
}

}  // namespace

std::uint8_t CopyFile(FileSystem& fs, const std::string& sourceFile,
                      const std::string& targetFile) {
  return Copy(fs, sourceFile, targetFile, nullptr, nullptr, OpenMode::ReadWrite,
              [&](const auto& fill) { return Publish(fs, targetFile, fill); });
}

std::uint8_t StageCopy(FileSystem& fs, const std::string& sourceFile, const std::string& targetFile,
                       std::int64_t* size, host::EntryInfo* source, OpenMode sourceMode) {
  return Copy(fs, sourceFile, targetFile, size, source, sourceMode,
              [&](const auto& fill) { return Stage(fs, targetFile, fill, /*sync=*/false); });
}

std::uint8_t StageCopyInto(FileSystem& fs, const std::string& sourceFile,
                           const std::string& targetFile, host::FileHandle file, std::int64_t* size,
                           host::EntryInfo* source, OpenMode sourceMode) {
  return Copy(fs, sourceFile, targetFile, size, source, sourceMode, [&](const auto& fill) {
    return fill(file) ? static_cast<std::uint8_t>(COPY_OK)
                      : static_cast<std::uint8_t>(COPY_DISK_FULL);
  });
}

std::uint8_t ReplaceFile(FileSystem& fs, const std::string& path, std::string_view bytes) {
  return Publish(fs, path, Bytes(fs, path, bytes));
}

std::uint8_t StageFile(FileSystem& fs, const std::string& path, std::string_view bytes) {
  return Stage(fs, path, Bytes(fs, path, bytes), /*sync=*/false);
}

int ReadWholeFile(FileSystem& fs, const std::string& path, std::string* bytes,
                  host::EntryInfo* info) {
  ScopedFile file(fs);
  bytes->clear();
  if (int err = fs.Open(path, OpenMode::Read, &file.handle)) return err;
  if (info) host::Check(fs.Info(file.handle, info), "read", path);
  char buffer[4096];
  for (;;) {
    std::size_t got = 0;
    host::Check(fs.Read(file.handle, buffer, sizeof buffer, &got), "read", path);
    if (got == 0) break;
    bytes->append(buffer, got);
  }
  host::Check(file.Close(), "close", path);
  return DOS_OK;
}

std::int64_t File_Size(FileSystem& fs, const std::string& filename) {
  ScopedFile file(fs);
  if (filename.empty() || fs.Open(filename, OpenMode::ReadWrite, &file.handle) != DOS_OK) return -1;
  std::int64_t length = 0;
  host::Check(fs.Length(file.handle, &length), "size", filename);
  host::Check(file.Close(), "close", filename);
  return length;
}

std::string File_Split(SplitPart part, std::string_view full) {
  std::string_view dir = DirectoryPiece(full);
  std::string_view rest = full.substr(dir.size());
  std::size_t dot = rest.find('.');
  switch (part) {
    case SplitPart::Directory:
      return std::string(dir.substr(0, 67));
    case SplitPart::Name:
      return std::string(rest.substr(0, dot).substr(0, 8));
    case SplitPart::Extension:
      return dot == std::string_view::npos ? std::string() : std::string(rest.substr(dot, 4));
  }
  return std::string();
}

// The drive and the directory are taken from the whole directory piece, not
// from its first 67 characters: a host path may be longer than a DOS one.
std::string File_Drive(std::string_view full) {
  std::string_view dir = DirectoryPiece(full);
  if (dir.size() < 2 || dir[1] != ':') return std::string();
  char c = dir[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return std::string(1, c);
}

std::string File_Directory(std::string_view full) {
  std::string dir(DirectoryPiece(full));
  if (dir.size() >= 2 && dir[1] == ':') dir.erase(0, 2);
  if (!dir.empty() && dir.back() == '\\' && dir != "\\") dir.pop_back();
  return dir;
}

void Beep(host::Console& console) {
  console.Beep();
}

}  // namespace kestrix
