// What the DOS layer (DiskFileSystem, disk.h) needs of a host's file system,
// and nothing more: every call does one thing the operating system must do,
// on a host path, and answers with a DOS error number. Drive letters, case,
// refusals and wildcards are the layer's rules, written once for all hosts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace kestrix::host {

// How names were looked up, so that the cost of a look-up can be seen.
struct LookupStats {
  // One stat of one candidate name (where the host ignores case itself,
  // every question asked of it on the way).
  std::uint64_t probes = 0;
  std::uint64_t scans = 0;  // one read of a whole directory
};

// What one probe of a host path tells.
struct EntryKind {
  bool directory = false;
  bool readOnly = false;
  bool link = false;  // a symbolic link, seen without following it
};

// The names in one host directory, read as they are asked for.
class HostListing {
 public:
  virtual ~HostListing() = default;
  // The next name as stored; false after the last. "." and ".." may come.
  virtual bool Next(std::string* name) = 0;
  // Whether the entry Next gave last is a directory (may cost a probe).
  virtual bool Directory() = 0;
};

class NativeDisk {
 public:
  virtual ~NativeDisk() = default;

  // ---- how host paths are written

  // True when the host finds a name in any case by itself (Windows), so a
  // path needs no look-up name by name.
  virtual bool IgnoresCase() const = 0;
  // True when drive letters are the host's own, so that a letter with no
  // mapping names the host's drive of that letter.
  virtual bool NativeDrives() const = 0;
  // What goes between two names of a host path ("/" separates on every host).
  virtual char Separator() const = 0;
  // The start of host path text that is taken as it stands rather than
  // looked up name by name (a root, a drive, a share), ready for a name to
  // follow; *used is how many characters of `path` it covers. Empty for a
  // path from the current directory.
  virtual std::string Root(std::string_view path, std::size_t* used) const = 0;

  // ---- entries

  // Whether the path names an entry and what kind; `follow` looks through
  // a symbolic link to what it names.
  virtual bool Probe(const std::string& path, bool follow, EntryKind* kind) = 0;
  // A probe without following a link that, where the entry is no link,
  // also tells what Stat would (*info, with *full true). One look where
  // the host can; this one probes, and stats what is no link.
  virtual bool ProbeInfo(const std::string& path, EntryKind* kind, EntryInfo* info, bool* full);
  virtual int Stat(const std::string& path, EntryInfo* info) = 0;
  // What the entry at `path` is, a link not followed, and whether another
  // program writes the file (FileSystem::Examine). This one probes and
  // stats: no second name, nobody writing.
  virtual int Examine(const std::string& path, Examined* examined);
  // The directory's names, or null when it cannot be read.
  virtual std::unique_ptr<HostListing> List(const std::string& dir) = 0;
  // The names a host keeps of a directory between calls, where it can keep
  // them as true as a look at the disk: true with *stored every name in
  // `dir` equal to `name` in any case (in no set order), and none
  // when there is no such entry in the directory, which is there. False when
  // nothing is kept for `dir`; then names are probed. Every read of the
  // whole directory counts in stats.scans. This one keeps nothing.
  virtual bool KeptNames(const std::string& dir, std::string_view name,
                         std::vector<std::string>* stored, LookupStats& stats);
  // Finds `name` in `dir` comparing without regard to case, for a name that
  // is there neither as written nor in capitals nor in small letters (those
  // were probed already). *stored is the name as stored. Every read of the
  // whole directory counts in stats.scans. This one reads the listing.
  virtual bool FindIgnoringCase(const std::string& dir, std::string_view name, std::string* stored,
                                LookupStats& stats);
  // The last name of `path`, which is there, as the host stores it, for a
  // host that finds names in any case; false where it cannot tell. This
  // one cannot.
  virtual bool StoredName(const std::string& path, std::string* stored);
  // Puts `from` in the place of `to` in one step, replacing what was there.
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  // Puts `from` at `to` only where nothing is there, in one step:
  // DOS_FILE_EXISTS otherwise. This one probes first (not one step).
  virtual int RenameNew(const std::string& from, const std::string& to);
  virtual int Unlink(const std::string& path) = 0;
  // Makes the directory's entries durable.
  virtual int SyncDir(const std::string& dir) = 0;

  // ---- one flush for a whole file system

  // True when one call can make everything written to the file system that
  // holds `path` durable, and reports the errors of writing it back: a local
  // file system whose data this kernel writes (not a network or FUSE one,
  // where each file must be flushed). *device identifies that file system.
  virtual bool FlushesWhole(const std::string& path, std::uint64_t* device);
  // A handle on that file system, opened before anything is written to it,
  // so that a failure to write back what comes after is reported by
  // FlushWhole; closed with Close.
  virtual int OpenWhole(const std::string& path, FileHandle* file);
  virtual int FlushWhole(FileHandle file);
  // A new file without a name in the directory `dir`, on the file system
  // `device` (as FlushesWhole told it), open for writing; it vanishes when
  // closed (or when the machine stops) unless LinkUnnamed gave it a name
  // first. DOS_ACCESS_DENIED where the host cannot make one.
  virtual int OpenUnnamed(const std::string& dir, std::uint64_t device, FileHandle* file);
  // Gives such a file the name `path`, which must not exist yet.
  virtual int LinkUnnamed(FileHandle file, const std::string& path);

  // ---- files

  // False when the host can tell that unlinking the file would be refused:
  // its directory may not be written, or the file is marked immutable or
  // append-only. True where it cannot tell. *there is true when the host
  // found an entry at `path` on the way (and is left false otherwise).
  virtual bool Deletable(const std::string& path, bool* there);

  // Opens or makes the file as the mode says; no checks beyond the host's.
  virtual int Open(const std::string& path, OpenMode mode, FileHandle* file) = 0;
  // Opens the file (made when missing) with an exclusive lock that the host
  // drops when it is closed or the process ends: DOS_SHARING_VIOLATION
  // while another holds it.
  virtual int Lock(const std::string& path, FileHandle* file) = 0;
  // Whether another holds that lock (FileSystem::LockHeld); this one: never.
  virtual int LockHeld(const std::string& path, bool* held) {
    (void)path;
    *held = false;
    return DOS_OK;
  }
  // Opens the file to read, proving where the host can that no other
  // handle is open on it and keeping it so until Close (FileSystem::OpenAlone):
  // DOS_SHARING_VIOLATION while another is. This one opens and proves nothing.
  virtual int OpenAlone(const std::string& path, FileHandle* file, bool* proven);
  // Whether no other open has begun on a file proven alone since.
  virtual int StillAlone(FileHandle file, bool* alone) {
    (void)file;
    *alone = false;
    return DOS_OK;
  }
  // FileSystem::LetIn and HoldAgain.
  virtual int LetIn(FileHandle file) {
    (void)file;
    return DOS_OK;
  }
  virtual int HoldAgain(FileHandle file, bool* alone) {
    (void)file;
    *alone = false;
    return DOS_OK;
  }
  // One transfer of at most n bytes; *got 0 at the end of the file.
  virtual int Read(FileHandle file, void* buffer, std::size_t n, std::size_t* got) = 0;
  // One transfer of at most n bytes; a full disk is DOS_OK with *put 0.
  virtual int Write(FileHandle file, const void* buffer, std::size_t n, std::size_t* put) = 0;
  // Moves up to `max` bytes from where `from` stands to where `to` stands,
  // both moving on, inside the host, as far as the host can: DOS_OK with
  // fewer leaves the rest to the caller's Read and Write, which also find
  // where the source ends. copied->full when the target's disk filled up.
  // This one moves nothing.
  virtual int CopyData(FileHandle from, FileHandle to, std::int64_t max, Copied* copied);
  // FileSystem::DataAhead; this one cannot tell (*at -1).
  virtual int DataAhead(FileHandle file, std::int64_t* at, std::int64_t* data, std::int64_t* end) {
    (void)file;
    *at = *data = *end = -1;
    return DOS_OK;
  }
  virtual int Seek(FileHandle file, std::int64_t position) = 0;
  virtual int Length(FileHandle file, std::int64_t* length) = 0;
  virtual int Truncate(FileHandle file, std::int64_t length) = 0;
  virtual int Sync(FileHandle file) = 0;
  virtual int Info(FileHandle file, EntryInfo* info) = 0;
  virtual int Close(FileHandle file) = 0;
};

// How the machine's own disk names a file made without a name (Linux): by
// the link to its descriptor in the directory fdLinks ("/proc/self/fd/",
// which a container or chroot may lack), or from the descriptor itself
// where the kernel allows that (descriptorLinks; it takes a privilege).
// Either can be taken away, to see the disk do without it.
struct NativeDiskOptions {
  std::string fdLinks = "/proc/self/fd/";
  bool descriptorLinks = true;
};

// The file system of the machine the program runs on.
std::unique_ptr<NativeDisk> MakeNativeDisk();
std::unique_ptr<NativeDisk> MakeNativeDisk(const NativeDiskOptions& options);

// The DOS error number for a failure of the host's own call (errno on
// POSIX, GetLastError() on Windows) that looks up, opens, makes, renames or
// removes an entry. `writes` tells whether the call changes the disk (a
// create, a rename, a removal, a link): a device that fails is then a disk
// write error, else a disk read error. A full disk or quota is a write
// error; a disk mounted read-only or write-protected refuses access.
int HostErrorToDos(unsigned long hostError, bool writes);

}  // namespace kestrix::host
