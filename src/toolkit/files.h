// File operations shared by the run and the export stages. Paths are DOS
// path text; every call goes through the host's FileSystem.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace kestrix {

// The size of the one buffer a copy moves data through, where the host does
// not move the data itself (host::COPY_BUFFER_SIZE tells why this size).
inline constexpr std::size_t FILEBUF_SIZE = host::COPY_BUFFER_SIZE;

// CopyFile results.
enum CopyResult : std::uint8_t {
  COPY_OK = 0,         // copied completely, durable under the target's name
  COPY_SAME_FILE = 1,  // source and target are one file; nothing done
  COPY_NO_SOURCE = 2,  // the source cannot be opened; no target made
  COPY_NO_TARGET = 3,  // the target cannot be created; nothing changed
  COPY_DISK_FULL = 4,  // the target came up short; nothing changed
  COPY_CHANGED = 5,    // the source changed while it was copied; nothing changed
};

// True when at least one directory entry of any kind matches the name, which
// may hold the wildcards ? and *. Every failure reads as false.
bool Exist(host::FileSystem& fs, const std::string& filename);

// Copies source to target. The data goes to a hidden temporary name in the
// target's directory, is flushed to stable storage and only then renamed
// over the target, so the target is either absent, as it was, or whole.
// A source whose size, time or identity moves during the copy (a mailer
// still writing it) is not published.
// A read or write that fails outright throws host::IoError.
std::uint8_t CopyFile(host::FileSystem& fs, const std::string& sourceFile,
                      const std::string& targetFile);

// Replaces a file's whole content the same way: a reader sees the old file
// or the new one, never a part. COPY_OK, COPY_NO_TARGET or COPY_DISK_FULL.
std::uint8_t ReplaceFile(host::FileSystem& fs, const std::string& path, std::string_view bytes);

// The first half of CopyFile and ReplaceFile, for a caller that makes many
// files durable at once and renames them itself: the copy (or the bytes) is
// written whole under CopyTempName(target) and closed, nothing synced,
// nothing renamed. On any result but COPY_OK no temporary file is left.
// `size`, when given, gets the bytes copied, and `source` what the source
// was, through the handle that read it, while it was copied. The source is
// opened for reading and writing, as DOS opens a file by default (a
// read-only one is not copied), or as `sourceMode` says.
std::uint8_t StageCopy(host::FileSystem& fs, const std::string& sourceFile,
                       const std::string& targetFile, std::int64_t* size = nullptr,
                       host::EntryInfo* source = nullptr,
                       host::OpenMode sourceMode = host::OpenMode::ReadWrite);
std::uint8_t StageFile(host::FileSystem& fs, const std::string& path, std::string_view bytes);
// The same into a file that is open already and has no name yet
// (FileSystem::CreateUnnamed); the caller closes it, whatever the result.
std::uint8_t StageCopyInto(host::FileSystem& fs, const std::string& sourceFile,
                           const std::string& targetFile, host::FileHandle file, std::int64_t* size,
                           host::EntryInfo* source = nullptr,
                           host::OpenMode sourceMode = host::OpenMode::ReadWrite);

// The whole file into *bytes: the DOS error of opening it, DOS_OK when it
// was read. `info`, when given, gets what the file was when it was opened,
// through its handle. A read or close that fails throws host::IoError.
int ReadWholeFile(host::FileSystem& fs, const std::string& path, std::string* bytes,
                  host::EntryInfo* info = nullptr);

// Reads up to n bytes of an open file from `at` on; fewer at its end.
int ReadAt(host::FileSystem& fs, host::FileHandle file, std::int64_t at, std::size_t n,
           std::string* out);

// The names of DOS path text, in capitals, without its drive.
std::vector<std::string> PathNames(std::string_view path);

// The separator a path is written with: its first "\" or "/", "\" where it
// has none.
char PathSeparator(std::string_view path);

// The path of `name` in the directory `dir`, joined with the directory's
// own separator, so that a message shows the path in one style, as the
// configuration wrote it ("C:/FTP/OUT" and "X.PKT": "C:/FTP/OUT/X.PKT"). DOS
// takes either separator: it names the same file as a "\" would.
std::string JoinPath(std::string_view dir, std::string_view name);

// The hidden name a copy to `target` is written under before it is renamed.
std::string CopyTempName(std::string_view target);

// The length in bytes of a file that can be opened for read and write, or -1.
std::int64_t File_Size(host::FileSystem& fs, const std::string& filename);

// The pieces of a path that File_Split cuts out. The numbers are the DOS
// toolkit's own selectors.
enum class SplitPart : std::uint8_t {
  Directory = 1,  // up to and including the last "\" or ":", at most 67 characters
  Name = 2,       // the name, at most 8 characters
  Extension = 3,  // the extension with its full stop, at most 4 characters
};

// One piece of a path; a selector outside the three gives empty text.
std::string File_Split(SplitPart part, std::string_view full);

// The drive letter of a path in capitals, or empty text.
std::string File_Drive(std::string_view full);

// The directory of a path without drive and without trailing backslash; the
// root stays a lone backslash.
std::string File_Directory(std::string_view full);

// Two warning tones.
void Beep(host::Console& console);

}  // namespace kestrix
