// The Windows half of the host layer. Drive letters, backslashes and names
// that ignore case are native here, so a DOS path is almost a host path
// already; the work is in the wide-character calls and the error numbers.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "host/cp437.h"
#include "host/disk.h"
#include "host/single_search.h"
#include "host/wildcard.h"

namespace kestrix::host {
namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string UpperText(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Upper(c);
  return out;
}

// The program's paths are CP437 text; the Win32 calls want UTF-16.
std::wstring Wide(std::string_view cp437) {
  std::u16string u = Cp437ToUtf16(cp437);
  return std::wstring(u.begin(), u.end());
}

std::string Join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '\\' || dir.back() == ':') return dir + std::string(name);
  return dir + "\\" + std::string(name);
}

HANDLE Handle(FileHandle file) {
  return reinterpret_cast<HANDLE>(file.value);
}

int OpenError(DWORD e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
      return DOS_FILE_NOT_FOUND;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_DRIVE:
    case ERROR_NOT_READY:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return DOS_PATH_NOT_FOUND;
    case ERROR_TOO_MANY_OPEN_FILES:
      return DOS_TOO_MANY_OPEN_FILES;
    default:
      return DOS_ACCESS_DENIED;
  }
}

bool DiskFull(DWORD e) {
  return e == ERROR_DISK_FULL || e == ERROR_HANDLE_DISK_FULL || e == ERROR_FILE_TOO_LARGE;
}

// The attributes of an entry, or INVALID_FILE_ATTRIBUTES when there is none.
DWORD Attributes(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) return attrs;
  // A file held open without sharing (a page file, a busy log) refuses even
  // this question; its directory entry still answers it.
  DWORD e = GetLastError();
  if (e != ERROR_SHARING_VIOLATION && e != ERROR_ACCESS_DENIED) return INVALID_FILE_ATTRIBUTES;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(path.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return INVALID_FILE_ATTRIBUTES;
  FindClose(find);
  return data.dwFileAttributes;
}

bool IsDirectory(DWORD attrs) {
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Where the last name of a host path starts: after its last separator or
// after a drive's colon.
std::size_t NameStart(std::string_view path) {
  std::size_t cut = path.find_last_of("\\:");
  return cut == std::string_view::npos ? 0 : cut + 1;
}

// A drive letter that the map sends elsewhere becomes that directory; any
// other path is native as it stands.
std::string MapDrive(std::string_view dos, const DriveMap& drives) {
  bool lettered = dos.size() >= 2 && dos[1] == ':' &&
                  ((dos[0] >= 'A' && dos[0] <= 'Z') || (dos[0] >= 'a' && dos[0] <= 'z'));
  if (!lettered || !drives) return std::string(dos);
  std::optional<std::string> root = drives(Upper(dos[0]));
  if (!root || root->empty()) return std::string(dos);
  std::string_view rest = dos.substr(2);
  // "X:" and "X:\" name the mapped directory itself; "X:DB" (relative to
  // the drive's current directory, which a mapped drive does not have) is
  // taken from its root, as on POSIX.
  if (rest.empty()) return *root;
  std::string out = *root;
  if (!IsSeparator(out.back()) && !IsSeparator(rest.front())) out += '\\';
  out += rest;
  return out;
}

// Maps DOS path text to a host path and the attributes of the entry it names
// (INVALID_FILE_ATTRIBUTES when there is none). The directory that would hold
// the entry must exist. Every stat-like call is counted as one probe.
int Locate(std::string_view dos, const DriveMap& drives, LookupStats& stats, std::string* host,
           DWORD* attrs) {
  *attrs = INVALID_FILE_ATTRIBUTES;
  host->clear();
  if (dos.empty()) return DOS_FILE_NOT_FOUND;
  std::string path = MapDrive(dos, drives);
  for (char& c : path)
    if (IsSeparator(c)) c = '\\';
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == '\\') --end;
  if (end == 0 || path[end - 1] == ':') {
    // A drive or the root alone: the directory itself.
    *host = path;
    ++stats.probes;
    *attrs = Attributes(Wide(path));
    return *attrs != INVALID_FILE_ATTRIBUTES ? DOS_OK : DOS_PATH_NOT_FOUND;
  }
  path.resize(end);
  *host = path;
  ++stats.probes;
  *attrs = Attributes(Wide(path));
  if (*attrs != INVALID_FILE_ATTRIBUTES) return DOS_OK;
  std::string dir = path.substr(0, NameStart(path));
  if (dir.empty()) return DOS_OK;  // the current directory is there
  ++stats.probes;
  return IsDirectory(Attributes(Wide(dir))) ? DOS_OK : DOS_PATH_NOT_FOUND;
}

// FILETIME counts 100 ns steps since 1601; EntryInfo wants ns since 1970.
std::int64_t UnixNanoseconds(FILETIME t) {
  constexpr std::int64_t kSteps1601To1970 = 116444736000000000;
  std::int64_t steps = static_cast<std::int64_t>(
                           (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) -
                       kSteps1601To1970;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / 100;
  if (steps > kMax) return std::numeric_limits<std::int64_t>::max();
  return steps * 100;
}

void Fill(const BY_HANDLE_FILE_INFORMATION& fi, EntryInfo* info) {
  info->directory = (fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info->readOnly = (fi.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  info->size = static_cast<std::int64_t>((static_cast<std::uint64_t>(fi.nFileSizeHigh) << 32) |
                                         fi.nFileSizeLow);
  info->mtimeNs = UnixNanoseconds(fi.ftLastWriteTime);
  info->device = fi.dwVolumeSerialNumber;
  info->inode = (static_cast<std::uint64_t>(fi.nFileIndexHigh) << 32) | fi.nFileIndexLow;
}

// Other programs (D'Bridge itself, an FTP server) may read, write, rename or
// delete a file while it is open here, as they may on POSIX.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// One read or write call moves at most this much, to stay within a DWORD.
constexpr std::size_t kMaxChunk = 1u << 30;

DWORD Chunk(std::size_t remaining) {
  return static_cast<DWORD>(remaining < kMaxChunk ? remaining : kMaxChunk);
}

class WindowsSearch : public DirSearch {
 public:
  WindowsSearch(HANDLE find, const WIN32_FIND_DATAW& first, std::string pattern)
      : find_(find), data_(first), pattern_(std::move(pattern)) {}
  WindowsSearch(const WindowsSearch&) = delete;
  WindowsSearch& operator=(const WindowsSearch&) = delete;
  ~WindowsSearch() override {
    if (find_ != INVALID_HANDLE_VALUE) FindClose(find_);
  }

  bool Next(DirEntry* entry) override {
    while (find_ != INVALID_HANDLE_VALUE) {
      if (!pending_ && !FindNextFileW(find_, &data_)) {
        FindClose(find_);
        find_ = INVALID_HANDLE_VALUE;
        return false;
      }
      pending_ = false;
      std::string name = Utf16ToCp437(reinterpret_cast<const char16_t*>(data_.cFileName));
      if (name == "." || name == "..") continue;
      if (!DosMatch(pattern_, name)) continue;
      entry->name = UpperText(name);
      entry->directory = (data_.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      return true;
    }
    return false;
  }

 private:
  HANDLE find_;
  WIN32_FIND_DATAW data_;
  bool pending_ = true;  // FindFirstFileExW has filled data_ already
  std::string pattern_;
};

}  // namespace

// Drive letters are the host's own on Windows. KESTRIX_DRIVE_X, when set,
// sends drive X: to another directory all the same: a copy of a D'Bridge
// tree, or a system whose configuration names a drive this machine lacks.
DriveMap EnvironmentDriveMap() {
  return [](char letter) -> std::optional<std::string> {
    std::wstring name = L"KESTRIX_DRIVE_";
    name += static_cast<wchar_t>(letter);
    DWORD n = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    if (n <= 1) return std::nullopt;
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(name.c_str(), value.data(), n);
    if (n == 0) return std::nullopt;
    value.resize(n);
    return Utf16ToCp437(
        std::u16string_view(reinterpret_cast<const char16_t*>(value.data()), value.size()));
  };
}

// FindComponent is not needed here: the file system ignores case itself, so
// the name as written is the only candidate worth a probe.
int DiskFileSystem::Resolve(std::string_view dosPath, std::string* hostPath, bool* exists) {
  DWORD attrs = INVALID_FILE_ATTRIBUTES;
  int err = Locate(dosPath, drives_, stats_, hostPath, &attrs);
  *exists = err == DOS_OK && attrs != INVALID_FILE_ATTRIBUTES;
  return err;
}

int DiskFileSystem::Open(const std::string& path, OpenMode mode, FileHandle* file) {
  *file = FileHandle{};
  std::string host;
  DWORD attrs = INVALID_FILE_ATTRIBUTES;
  if (int err = Locate(path, drives_, stats_, &host, &attrs)) return err;
  std::wstring wide = Wide(host);
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return DOS_ACCESS_DENIED;
    if (mode != OpenMode::Read && (attrs & FILE_ATTRIBUTE_READONLY)) return DOS_ACCESS_DENIED;
    // Windows will not overwrite a hidden or system file with a plain one; a
    // DOS create gives the new file ordinary attributes, so drop them first.
    constexpr DWORD kKeepsOut = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    if (mode == OpenMode::Create && (attrs & kKeepsOut)) {
      DWORD rest = attrs & ~kKeepsOut;
      SetFileAttributesW(wide.c_str(), rest ? rest : FILE_ATTRIBUTE_NORMAL);
    }
  } else if (mode != OpenMode::Create) {
    return DOS_FILE_NOT_FOUND;
  }
  DWORD access = GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  switch (mode) {
    case OpenMode::Read:
      break;
    case OpenMode::ReadWrite:
      access |= GENERIC_WRITE;
      break;
    case OpenMode::Create:
      access |= GENERIC_WRITE;
      disposition = CREATE_ALWAYS;
      break;
  }
  HANDLE h = CreateFileW(wide.c_str(), access, kShareAll, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return OpenError(GetLastError());
  file->value = reinterpret_cast<std::intptr_t>(h);
  return DOS_OK;
}

int DiskFileSystem::Read(FileHandle file, void* buffer, std::size_t n, std::size_t* got) {
  *got = 0;
  while (*got < n) {
    DWORD r = 0;
    if (!ReadFile(Handle(file), static_cast<char*>(buffer) + *got, Chunk(n - *got), &r, nullptr)) {
      DWORD e = GetLastError();
      if (e == ERROR_HANDLE_EOF || e == ERROR_BROKEN_PIPE) break;
      return DOS_DISK_READ_ERROR;
    }
    if (r == 0) break;
    *got += r;
  }
  return DOS_OK;
}

int DiskFileSystem::Write(FileHandle file, const void* buffer, std::size_t n, std::size_t* put) {
  *put = 0;
  while (*put < n) {
    DWORD w = 0;
    if (!WriteFile(Handle(file), static_cast<const char*>(buffer) + *put, Chunk(n - *put), &w,
                   nullptr)) {
      if (DiskFull(GetLastError())) return DOS_OK;
      return DOS_DISK_WRITE_ERROR;
    }
    if (w == 0) return DOS_OK;
    *put += w;
  }
  return DOS_OK;
}

int DiskFileSystem::Seek(FileHandle file, std::int64_t position) {
  LARGE_INTEGER to;
  to.QuadPart = position;
  return SetFilePointerEx(Handle(file), to, nullptr, FILE_BEGIN) ? DOS_OK : DOS_DISK_READ_ERROR;
}

int DiskFileSystem::Length(FileHandle file, std::int64_t* length) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(Handle(file), &size)) return DOS_DISK_READ_ERROR;
  *length = size.QuadPart;
  return DOS_OK;
}

int DiskFileSystem::Truncate(FileHandle file, std::int64_t length) {
  // Unlike SetEndOfFile, this leaves the file position where it was, as
  // ftruncate does.
  FILE_END_OF_FILE_INFO eof;
  eof.EndOfFile.QuadPart = length;
  return SetFileInformationByHandle(Handle(file), FileEndOfFileInfo, &eof, sizeof eof)
             ? DOS_OK
             : DOS_DISK_WRITE_ERROR;
}

int DiskFileSystem::Sync(FileHandle file) {
  if (FlushFileBuffers(Handle(file))) return DOS_OK;
  // Windows refuses to flush a handle opened for reading only; such a handle
  // has written nothing that could be lost.
  return GetLastError() == ERROR_ACCESS_DENIED ? DOS_OK : DOS_DISK_WRITE_ERROR;
}

int DiskFileSystem::Info(FileHandle file, EntryInfo* info) {
  BY_HANDLE_FILE_INFORMATION fi;
  if (!GetFileInformationByHandle(Handle(file), &fi)) return DOS_DISK_READ_ERROR;
  Fill(fi, info);
  return DOS_OK;
}

int DiskFileSystem::Close(FileHandle file) {
  // CloseHandle reports no lost data (Sync is where that shows); it fails only
  // for a handle that was not open, which POSIX's close ignores as well.
  CloseHandle(Handle(file));
  return DOS_OK;
}

int DiskFileSystem::Rename(const std::string& from, const std::string& to) {
  std::string hostFrom, hostTo;
  DWORD fromAttrs = INVALID_FILE_ATTRIBUTES, toAttrs = INVALID_FILE_ATTRIBUTES;
  if (int err = Locate(from, drives_, stats_, &hostFrom, &fromAttrs)) return err;
  if (fromAttrs == INVALID_FILE_ATTRIBUTES) return DOS_FILE_NOT_FOUND;
  if (int err = Locate(to, drives_, stats_, &hostTo, &toAttrs)) return err;
  if (IsDirectory(toAttrs)) return DOS_ACCESS_DENIED;
  // One rename on the volume, replacing the target in a single step; write
  // through so that it is on disk when the call returns (see SyncDir).
  if (!MoveFileExW(Wide(hostFrom).c_str(), Wide(hostTo).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return OpenError(GetLastError());
  return DOS_OK;
}

int DiskFileSystem::Delete(const std::string& path) {
  std::string host;
  DWORD attrs = INVALID_FILE_ATTRIBUTES;
  if (int err = Locate(path, drives_, stats_, &host, &attrs)) return err;
  if (attrs == INVALID_FILE_ATTRIBUTES) return DOS_FILE_NOT_FOUND;
  if (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) return DOS_ACCESS_DENIED;
  if (!DeleteFileW(Wide(host).c_str())) return OpenError(GetLastError());
  return DOS_OK;
}

int DiskFileSystem::SyncDir(const std::string& directory) {
  // Nothing to flush: Rename writes through, and Windows has no documented
  // way to flush a directory's entries on their own.
  std::string host;
  DWORD attrs = INVALID_FILE_ATTRIBUTES;
  if (int err = Locate(directory, drives_, stats_, &host, &attrs)) return err;
  return IsDirectory(attrs) ? DOS_OK : DOS_PATH_NOT_FOUND;
}

int DiskFileSystem::Stat(const std::string& path, EntryInfo* info) {
  std::string host;
  DWORD attrs = INVALID_FILE_ATTRIBUTES;
  if (int err = Locate(path, drives_, stats_, &host, &attrs)) return err;
  if (attrs == INVALID_FILE_ATTRIBUTES) return DOS_FILE_NOT_FOUND;
  // The identity (volume and file index) comes only from an open handle. No
  // access is asked for, and backup semantics let directories open too.
  HANDLE h = CreateFileW(Wide(host).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return OpenError(GetLastError());
  BY_HANDLE_FILE_INFORMATION fi;
  bool ok = GetFileInformationByHandle(h, &fi) != 0;
  CloseHandle(h);
  if (!ok) return DOS_DISK_READ_ERROR;
  Fill(fi, info);
  return DOS_OK;
}

std::unique_ptr<DirSearch> DiskFileSystem::Find(const std::string& pattern) {
  const std::size_t end = DosDirectoryEnd(pattern);
  const std::string dirPart = pattern.substr(0, end), namePart = pattern.substr(end);
  if (namePart.empty()) return std::make_unique<SingleSearch>(std::nullopt);
  if (!HasWildcards(namePart)) {
    std::string host;
    DWORD attrs = INVALID_FILE_ATTRIBUTES;
    if (Locate(pattern, drives_, stats_, &host, &attrs) != DOS_OK ||
        attrs == INVALID_FILE_ATTRIBUTES)
      return std::make_unique<SingleSearch>(std::nullopt);
    DirEntry entry;
    entry.name = UpperText(std::string_view(host).substr(NameStart(host)));
    entry.directory = (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return std::make_unique<SingleSearch>(std::move(entry));
  }
  std::string hostDir;
  if (!dirPart.empty()) {
    DWORD attrs = INVALID_FILE_ATTRIBUTES;
    if (Locate(dirPart, drives_, stats_, &hostDir, &attrs) != DOS_OK || !IsDirectory(attrs))
      return std::make_unique<SingleSearch>(std::nullopt);
  }
  // Windows matches wildcards its own way (against short names too, "*.MSG"
  // finding "X.MSGX"); list everything and let DosMatch decide, as on POSIX.
  // A netmail directory can hold thousands of entries: fetch them in bulk and
  // skip the short names, which are never looked at.
  WIN32_FIND_DATAW first;
  HANDLE find = FindFirstFileExW(Wide(Join(hostDir, "*")).c_str(), FindExInfoBasic, &first,
                                 FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return std::make_unique<SingleSearch>(std::nullopt);
  return std::make_unique<WindowsSearch>(find, first, namePart);
}

}  // namespace kestrix::host
