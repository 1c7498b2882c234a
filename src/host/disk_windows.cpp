// The Windows backend of the host layer. Drive letters, backslashes and names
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
#include "host/dos_text.h"
#include "host/native_disk.h"

// A storage quota used up; the Windows SDK's winerror.h has it, MinGW's not.
#ifndef ERROR_DISK_QUOTA_EXCEEDED
#define ERROR_DISK_QUOTA_EXCEEDED 1295L
#endif

namespace kestrix::host {
namespace {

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

// GetLastError() of a call that reads the disk, and of one that changes it.
int ReadError(DWORD e) {
  return HostErrorToDos(e, false);
}
int WriteError(DWORD e) {
  return HostErrorToDos(e, true);
}

bool DiskFull(DWORD e) {
  return e == ERROR_DISK_FULL || e == ERROR_HANDLE_DISK_FULL || e == ERROR_DISK_QUOTA_EXCEEDED ||
         e == ERROR_FILE_TOO_LARGE;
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

// The byte of the run lock: 2^62, where no file this program makes ends.
OVERLAPPED LockByte() {
  OVERLAPPED at{};
  at.Offset = 0;
  at.OffsetHigh = 0x40000000;
  return at;
}

// One read or write call moves at most this much, to stay within a DWORD.
constexpr std::size_t kMaxChunk = 1u << 30;

DWORD Chunk(std::size_t remaining) {
  return static_cast<DWORD>(remaining < kMaxChunk ? remaining : kMaxChunk);
}

class WindowsListing : public HostListing {
 public:
  WindowsListing(HANDLE find, const WIN32_FIND_DATAW& first) : find_(find), data_(first) {}
  WindowsListing(const WindowsListing&) = delete;
  WindowsListing& operator=(const WindowsListing&) = delete;
  ~WindowsListing() override {
    if (find_ != INVALID_HANDLE_VALUE) FindClose(find_);
  }

  bool Next(std::string* name) override {
    if (find_ == INVALID_HANDLE_VALUE) return false;
    if (!pending_ && !FindNextFileW(find_, &data_)) {
      FindClose(find_);
      find_ = INVALID_HANDLE_VALUE;
      return false;
    }
    pending_ = false;
    *name = Utf16ToCp437(reinterpret_cast<const char16_t*>(data_.cFileName));
    return true;
  }
  bool Directory() override { return (data_.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

 private:
  HANDLE find_;
  WIN32_FIND_DATAW data_;
  bool pending_ = true;  // FindFirstFileExW has filled data_ already
};

class WindowsDisk : public NativeDisk {
 public:
  bool IgnoresCase() const override { return true; }
  bool NativeDrives() const override { return true; }
  char Separator() const override { return '\\'; }

  // "C:\", "C:" (the drive's current directory), "\" (the current drive's
  // root), and "\\server\share\" or "\\?\C:\", whose first two names are
  // the root's own.
  std::string Root(std::string_view path, std::size_t* used) const override {
    std::size_t i = 0;
    std::string root;
    if (path.size() >= 2 && IsLetter(path[0]) && path[1] == ':') {
      root = path.substr(0, 2);
      i = 2;
      if (i < path.size() && IsDosSeparator(path[i])) root += '\\';
    } else if (path.size() >= 2 && IsDosSeparator(path[0]) && IsDosSeparator(path[1])) {
      root = "\\\\";
      i = 2;
      for (int part = 0; part < 2 && i < path.size(); ++part) {
        std::size_t j = i;
        while (j < path.size() && !IsDosSeparator(path[j])) ++j;
        root += path.substr(i, j - i);
        i = j;
        if (i < path.size()) root += '\\';
        while (i < path.size() && IsDosSeparator(path[i])) ++i;
      }
    } else if (!path.empty() && IsDosSeparator(path[0])) {
      root = "\\";
    }
    while (i < path.size() && IsDosSeparator(path[i])) ++i;
    *used = i;
    return root;
  }

  bool Probe(const std::string& path, bool, EntryKind* kind) override {
    DWORD attrs = Attributes(Wide(path));
    if (attrs == INVALID_FILE_ATTRIBUTES) return false;
    kind->directory = (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
    kind->readOnly = (attrs & FILE_ATTRIBUTE_READONLY) != 0;
    kind->link = false;  // a reparse point is taken for what its attributes say
    return true;
  }

  int Stat(const std::string& path, EntryInfo* info) override {
    // The identity (volume and file index) comes only from an open handle. No
    // access is asked for, and backup semantics let directories open too.
    HANDLE h = CreateFileW(Wide(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return ReadError(GetLastError());
    BY_HANDLE_FILE_INFORMATION fi;
    bool ok = GetFileInformationByHandle(h, &fi) != 0;
    CloseHandle(h);
    if (!ok) return DOS_DISK_READ_ERROR;
    Fill(fi, info);
    return DOS_OK;
  }

  int Examine(const std::string& path, Examined* examined) override {
    *examined = Examined{};
    const std::wstring wide = Wide(path);
    DWORD attrs = Attributes(wide);
    if (attrs == INVALID_FILE_ATTRIBUTES) return ReadError(GetLastError());
    examined->link = (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    examined->regular =
        !examined->link && (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
    if (!examined->regular) return DOS_OK;
    // Opened sharing reading only: refused while another program has the
    // file open for writing, as an FTP server has an upload it writes.
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD e = GetLastError();
      if (e != ERROR_SHARING_VIOLATION && e != ERROR_LOCK_VIOLATION) return ReadError(e);
      examined->beingWritten = true;
      return Stat(path, &examined->info);
    }
    BY_HANDLE_FILE_INFORMATION fi;
    const bool ok = GetFileInformationByHandle(h, &fi) != 0;
    CloseHandle(h);
    if (!ok) return DOS_DISK_READ_ERROR;
    examined->names = fi.nNumberOfLinks;
    Fill(fi, &examined->info);
    return DOS_OK;
  }

  std::unique_ptr<HostListing> List(const std::string& dir) override {
    // Windows matches wildcards its own way (against short names too, "*.MSG"
    // finding "X.MSGX"), so everything is listed and the DOS layer decides.
    // A netmail directory can hold thousands of entries: fetch them in bulk
    // and skip the short names, which are never looked at.
    WIN32_FIND_DATAW first;
    HANDLE find = FindFirstFileExW(Wide(Join(dir, "*")).c_str(), FindExInfoBasic, &first,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<WindowsListing>(find, first);
  }

  // A search for the name itself, no wildcard in it, finds its one entry.
  bool StoredName(const std::string& path, std::string* stored) override {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(Wide(path).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    FindClose(find);
    *stored = Utf16ToCp437(reinterpret_cast<const char16_t*>(data.cFileName));
    return true;
  }

  int Rename(const std::string& from, const std::string& to) override {
    // One rename on the volume, replacing the target in a single step; write
    // through so that it is on disk when the call returns (see SyncDir).
    if (!MoveFileExW(Wide(from).c_str(), Wide(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return WriteError(GetLastError());
    return DOS_OK;
  }

  // Without MOVEFILE_REPLACE_EXISTING a name that is there refuses the move.
  int RenameNew(const std::string& from, const std::string& to) override {
    if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_WRITE_THROUGH)) return DOS_OK;
    const DWORD e = GetLastError();
    return e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS ? DOS_FILE_EXISTS : WriteError(e);
  }

  int Unlink(const std::string& path) override {
    return DeleteFileW(Wide(path).c_str()) ? DOS_OK : WriteError(GetLastError());
  }

  // Opened sharing nothing but deletion: refused while any other handle
  // reads or writes the file, and while it is open, every other open but
  // a rename's or a delete's is refused in turn. So a handle open for this
  // is proof enough; nothing can begin meanwhile.
  int OpenAlone(const std::string& path, FileHandle* file, bool* proven) override {
    *proven = false;
    HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD e = GetLastError();
      return e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION ? DOS_SHARING_VIOLATION
                                                                       : ReadError(e);
    }
    *proven = true;
    file->value = reinterpret_cast<std::intptr_t>(h);
    return DOS_OK;
  }
  int StillAlone(FileHandle, bool* alone) override {
    *alone = true;
    return DOS_OK;
  }

  // An open that shares nothing but deletion lets nobody wait for it: the
  // others were refused. A handle opened otherwise is taken as alone too,
  // as nothing here tells who else has the file open.
  int HoldAgain(FileHandle, bool* alone) override {
    *alone = true;
    return DOS_OK;
  }

  // NTFS logs a rename, a creation or a deletion in its own journal, which
  // it writes out lazily; MOVEFILE_WRITE_THROUGH flushes only a move made
  // as a copy and a delete. A flush through a handle to the directory
  // (NtFlushBuffersFile: its metadata, then the storage's cache) writes the
  // journal out as far as the directory's changes. A directory that cannot
  // be opened or flushed so (FAT, a share, no right to write it) is left to
  // the file system's lazy writing; only a failing disk is an error.
  int SyncDir(const std::string& dir) override {
    HANDLE h = CreateFileW(Wide(dir).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return DOS_OK;
    int result = DOS_OK;
    if (!FlushFileBuffers(h)) {
      const int err = WriteError(GetLastError());
      if (err == DOS_DISK_WRITE_ERROR) result = err;
    }
    CloseHandle(h);
    return result;
  }

  int Open(const std::string& path, OpenMode mode, FileHandle* file) override {
    std::wstring wide = Wide(path);
    DWORD access = GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    switch (mode) {
      case OpenMode::Read:
        break;
      case OpenMode::ReadWrite:
        access |= GENERIC_WRITE;
        break;
      case OpenMode::Create: {
        access |= GENERIC_WRITE;
        disposition = CREATE_ALWAYS;
        // Windows will not overwrite a hidden or system file with a plain
        // one; a DOS create gives the new file ordinary attributes, so drop
        // them first.
        constexpr DWORD kKeepsOut = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
        DWORD attrs = Attributes(wide);
        if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & kKeepsOut)) {
          DWORD rest = attrs & ~kKeepsOut;
          SetFileAttributesW(wide.c_str(), rest ? rest : FILE_ATTRIBUTE_NORMAL);
        }
        break;
      }
    }
    HANDLE h = CreateFileW(wide.c_str(), access, kShareAll, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD e = GetLastError();
      return mode == OpenMode::Create ? WriteError(e) : ReadError(e);
    }
    // A name DOS gave a device (CON, NUL, COM1, with any extension) or a
    // pipe's path opens no file: its reads would wait on a console or a
    // line. Refused as a directory is, but where a device is written to as
    // the sysop names it (LOGFILE NUL).
    const DWORD type = GetFileType(h);
    if (type != FILE_TYPE_DISK && !(type == FILE_TYPE_CHAR && mode != OpenMode::Read)) {
      CloseHandle(h);
      return DOS_ACCESS_DENIED;
    }
    file->value = reinterpret_cast<std::intptr_t>(h);
    return DOS_OK;
  }

  // The run lock: the file opened without sharing, which Windows lets go of
  // with the process.
  // The run lock: a byte-range lock on the file, which the system drops
  // with the process. The file itself is opened sharing everything, so that
  // another program that opens it (a backup, a virus scanner) disturbs
  // nothing; the byte locked lies far beyond the end of the empty file, so
  // that no reader meets it. An open refused for sharing is a lock too: a
  // run of an earlier version held the file open alone.
  int Lock(const std::string& path, FileHandle* file) override {
    HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD e = GetLastError();
      if (e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION) return DOS_SHARING_VIOLATION;
      return WriteError(e);
    }
    OVERLAPPED at = LockByte();
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      const DWORD e = GetLastError();
      CloseHandle(h);
      return e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING ? DOS_SHARING_VIOLATION
                                                                : DOS_ACCESS_DENIED;
    }
    file->value = reinterpret_cast<std::intptr_t>(h);
    return DOS_OK;
  }

  // Held while a shared lock of the same byte is refused.
  int LockHeld(const std::string& path, bool* held) override {
    *held = false;
    HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD e = GetLastError();
      *held = e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION;
      return DOS_OK;
    }
    OVERLAPPED at = LockByte();
    if (LockFileEx(h, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      OVERLAPPED again = LockByte();
      UnlockFileEx(h, 0, 1, 0, &again);
    } else {
      const DWORD e = GetLastError();
      *held = e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING;
    }
    CloseHandle(h);
    return DOS_OK;
  }

  int Read(FileHandle file, void* buffer, std::size_t n, std::size_t* got) override {
    *got = 0;
    DWORD r = 0;
    if (!ReadFile(Handle(file), buffer, Chunk(n), &r, nullptr)) {
      DWORD e = GetLastError();
      if (e == ERROR_HANDLE_EOF || e == ERROR_BROKEN_PIPE) return DOS_OK;
      return DOS_DISK_READ_ERROR;
    }
    *got = r;
    return DOS_OK;
  }

  int Write(FileHandle file, const void* buffer, std::size_t n, std::size_t* put) override {
    *put = 0;
    DWORD w = 0;
    if (!WriteFile(Handle(file), buffer, Chunk(n), &w, nullptr))
      return DiskFull(GetLastError()) ? DOS_OK : DOS_DISK_WRITE_ERROR;
    *put = w;
    return DOS_OK;
  }

  int Seek(FileHandle file, std::int64_t position) override {
    LARGE_INTEGER to;
    to.QuadPart = position;
    return SetFilePointerEx(Handle(file), to, nullptr, FILE_BEGIN) ? DOS_OK : DOS_DISK_READ_ERROR;
  }

  int Length(FileHandle file, std::int64_t* length) override {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(Handle(file), &size)) return DOS_DISK_READ_ERROR;
    *length = size.QuadPart;
    return DOS_OK;
  }

  int Truncate(FileHandle file, std::int64_t length) override {
    // Unlike SetEndOfFile, this leaves the file position where it was, as
    // ftruncate does.
    FILE_END_OF_FILE_INFO eof;
    eof.EndOfFile.QuadPart = length;
    return SetFileInformationByHandle(Handle(file), FileEndOfFileInfo, &eof, sizeof eof)
               ? DOS_OK
               : DOS_DISK_WRITE_ERROR;
  }

  int Sync(FileHandle file) override {
    if (FlushFileBuffers(Handle(file))) return DOS_OK;
    // Windows flushes only through a handle that may write, and refuses any
    // other with nothing flushed, whoever wrote the file.
    return GetLastError() == ERROR_ACCESS_DENIED ? DOS_ACCESS_DENIED : DOS_DISK_WRITE_ERROR;
  }

  int Info(FileHandle file, EntryInfo* info) override {
    BY_HANDLE_FILE_INFORMATION fi;
    if (!GetFileInformationByHandle(Handle(file), &fi)) return DOS_DISK_READ_ERROR;
    Fill(fi, info);
    return DOS_OK;
  }

  int Close(FileHandle file) override {
    // CloseHandle reports no lost data (Sync is where that shows); it fails
    // only for a handle that was not open, which POSIX's close ignores too.
    CloseHandle(Handle(file));
    return DOS_OK;
  }
};

}  // namespace

std::unique_ptr<NativeDisk> MakeNativeDisk() {
  return std::make_unique<WindowsDisk>();
}

// Windows names no file after it is made: nothing here to choose.
std::unique_ptr<NativeDisk> MakeNativeDisk(const NativeDiskOptions&) {
  return MakeNativeDisk();
}

int HostErrorToDos(unsigned long hostError, bool writes) {
  switch (hostError) {
    case ERROR_SUCCESS:
      return DOS_OK;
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
    case ERROR_CRC:
    case ERROR_IO_DEVICE:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_GEN_FAILURE:
      return writes ? DOS_DISK_WRITE_ERROR : DOS_DISK_READ_ERROR;
    case ERROR_READ_FAULT:
      return DOS_DISK_READ_ERROR;
    case ERROR_WRITE_FAULT:
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_QUOTA_EXCEEDED:
      return DOS_DISK_WRITE_ERROR;
    // Another program's open refuses this one, or its lock this access:
    // the file is busy, not forbidden.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return DOS_SHARING_VIOLATION;
    case ERROR_WRITE_PROTECT:
    default:
      return DOS_ACCESS_DENIED;
  }
}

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

}  // namespace kestrix::host
