// The platform layer. The rest of the program speaks DOS: paths such as
// C:\DB\PKT\Q-00106I.005, CP437 console text, DOS error numbers. Everything
// that touches the host goes through the interfaces below, so that the real
// host can be swapped for one that fails on purpose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix::host {

// DOS error numbers, as a DOS program reports them.
enum DosError : int {
  DOS_OK = 0,
  DOS_FILE_NOT_FOUND = 2,
  DOS_PATH_NOT_FOUND = 3,
  DOS_TOO_MANY_OPEN_FILES = 4,
  DOS_ACCESS_DENIED = 5,
  DOS_SHARING_VIOLATION = 32,  // another process holds the file
  DOS_FILE_EXISTS = 80,        // a name that was to be new is taken
  DOS_DISK_READ_ERROR = 100,
  DOS_DISK_WRITE_ERROR = 101,
};

// ---------------------------------------------------------------- clock

struct DateTime {
  int year = 1980;  // four digits
  int month = 1;    // 1 to 12
  int day = 1;      // 1 to 31
  int weekday = 2;  // 0 = Sunday
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // The local date and time of day, read afresh on every call.
  virtual DateTime Now() = 0;
  // Waits, for a retry.
  virtual void Sleep(int milliseconds) = 0;
  // The time as the disk stamps files with it: nanoseconds since 1970,
  // universal time.
  virtual std::int64_t UnixNs();
};

// ---------------------------------------------------------------- console

class Console {
 public:
  virtual ~Console() = default;
  // Writes CP437 text; returns a DOS error number (0 when it was written).
  virtual int Write(std::string_view cp437) = 0;
  // Ends the current console line.
  virtual int EndLine() = 0;
  // Two short tones where the host can make them.
  virtual void Beep() = 0;
  // The syslog priority of the line the next Write begins (3 error,
  // 4 warning, 6 the rest), for a host whose output a log collector files
  // by priority; given within a line, it is of no effect.
  virtual void Priority(int /*level*/) {}

  int WriteLine(std::string_view cp437) {
    int err = Write(cp437);
    return err ? err : EndLine();
  }
};

// ---------------------------------------------------------------- files

enum class OpenMode {
  Read,       // an existing file, read only
  ReadWrite,  // an existing file, read and write (refused for read-only files)
  Create,     // a new empty file, or an existing one truncated; read and write
};

// An open file. The value is the host's descriptor or handle.
struct FileHandle {
  std::intptr_t value = -1;
  bool IsOpen() const { return value != -1; }
};

struct EntryInfo {
  bool directory = false;
  bool readOnly = false;
  std::int64_t size = 0;
  std::int64_t mtimeNs = 0;  // modification time, nanoseconds since 1970
  // Identity of the file: two paths with equal identities name one file.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// What a directory entry is as the entry itself, a link not followed, and
// whether another program is writing the file (FileSystem::Examine).
struct Examined {
  bool link = false;        // a symbolic link (or another kind of reparse point)
  bool regular = false;     // a plain file: no directory, device, pipe or socket
  std::uint64_t names = 1;  // the hard links the file has
  // Another program is writing it: holds a write lock on it (POSIX, as an
  // FTP server does for an upload), or has it open for writing (Windows).
  bool beingWritten = false;
  EntryInfo info;  // of a regular file
};

// How far a FileSystem::CopyData went.
struct Copied {
  std::int64_t bytes = 0;  // that reached the target
  bool full = false;       // the target's disk filled up: it took less than it was given
  bool inRead = false;     // with an error: it came from reading the source
};

// The buffer a copy through Read and Write moves its data in. 128 KiB: with
// 2 KiB blocks a large file spends more time in read and write calls than on
// the disk; beyond this size the buffer no longer stays in the processor's
// cache and copies get slower again.
inline constexpr std::size_t COPY_BUFFER_SIZE = 128 * 1024;

// How an entry of a listing stands under the DOS name it is listed by
// (FileSystem::Survey).
enum class Reach {
  Exact,   // that name reaches this entry, and no other
  None,    // no DOS path reaches it (a "\\" in its name, a name the host changes)
  Shared,  // the name is another entry's too: which one it reaches is not this entry's to say
};

struct DirEntry {
  std::string name;  // in capitals, as DOS reports it
  bool directory = false;
  // From FileSystem::Survey: the name as the host stores it (for a warning
  // about the entry, never for a path), how `name` stands, and with
  // Reach::Shared the stored name of an entry it shares `name` with.
  std::string stored;
  Reach reach = Reach::Exact;
  std::string alike;
};

// One directory search. Each search object keeps its own state, so searches
// may be interleaved freely.
class DirSearch {
 public:
  virtual ~DirSearch() = default;
  // The next matching entry; false once there are no more.
  virtual bool Next(DirEntry* entry) = 0;
};

// Every file-system call of the program. Paths are DOS path text; the
// implementation maps them onto the host. Each call returns a DOS error
// number, 0 on success.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual int Open(const std::string& path, OpenMode mode, FileHandle* file) = 0;
  // Reads up to n bytes; *got is 0 at the end of the file.
  virtual int Read(FileHandle file, void* buffer, std::size_t n, std::size_t* got) = 0;
  // Writes n bytes. A full disk is not an error: the call succeeds with
  // *put less than n.
  virtual int Write(FileHandle file, const void* buffer, std::size_t n, std::size_t* put) = 0;
  virtual int Seek(FileHandle file, std::int64_t position) = 0;
  virtual int Length(FileHandle file, std::int64_t* length) = 0;
  virtual int Truncate(FileHandle file, std::int64_t length) = 0;
  // Flushes the file's data to stable storage. Windows flushes only a file
  // open for writing and refuses any other (DOS_ACCESS_DENIED).
  virtual int Sync(FileHandle file) = 0;
  virtual int Info(FileHandle file, EntryInfo* info) = 0;
  virtual int Close(FileHandle file) = 0;
  // Copies from where `from` stands to where `to` stands, both moving on,
  // until `max` bytes are copied or `from` ends. The host may move the data
  // itself; this one reads and writes it through a buffer. As with Write, a
  // full disk is not an error: DOS_OK with copied->full. An error tells in
  // copied->inRead whether reading the source gave it; copied->bytes counts
  // what reached the target either way.
  virtual int CopyData(FileHandle from, FileHandle to, std::int64_t max, Copied* copied);
  // Where the file stands (*at), and its next data at or after there: from
  // *data to *end, the next hole or the file's end (both the file's end
  // when only a hole is left). The file stays where it stands. *at is -1
  // where the host cannot tell: every byte is then taken for data.
  virtual int DataAhead(FileHandle file, std::int64_t* at, std::int64_t* data, std::int64_t* end) {
    (void)file;
    *at = *data = *end = -1;
    return DOS_OK;
  }

  // Replaces `to` with `from` in one step.
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  virtual int Delete(const std::string& path) = 0;
  // Renames as Rename does, but never replaces: DOS_FILE_EXISTS when `to`
  // is there, however late it came. This one looks first, then renames, so
  // a file that comes in between is replaced; hosts override it with one
  // step that refuses.
  virtual int RenameNew(const std::string& from, const std::string& to);
  // Opens the file to read and, where the host can, proves that no other
  // program has it open, and keeps it so while this handle is open: another
  // program's open then waits or is refused. DOS_SHARING_VIOLATION when
  // another program has it open now. *proven false where the host cannot
  // tell (another user's file, a network file system): then it is only
  // opened, as OpenMode::Read opens it.
  virtual int OpenAlone(const std::string& path, FileHandle* file, bool* proven);
  // Whether a file opened alone (and proven so) is still alone: no other
  // program has begun to open it since. False where it was not proven.
  virtual int StillAlone(FileHandle file, bool* alone) {
    (void)file;
    *alone = false;
    return DOS_OK;
  }
  // Gives up what OpenAlone holds, so that another program's open that
  // waits for it goes on; the handle stays open.
  virtual int LetIn(FileHandle file) {
    (void)file;
    return DOS_OK;
  }
  // Holds the handle's file alone again, as OpenAlone does, where no other
  // program has it open now: *alone then, false while another has it open
  // or where the host cannot tell.
  virtual int HoldAgain(FileHandle file, bool* alone) {
    (void)file;
    *alone = false;
    return DOS_OK;
  }
  // The last name of the entry as the host stores it, in its own case
  // (DOS finds it in any case); the name as written where nothing is there.
  virtual int StoredName(const std::string& path, std::string* name);
  // Makes the directory's entries (a rename into it) durable.
  virtual int SyncDir(const std::string& directory) = 0;
  virtual int Stat(const std::string& path, EntryInfo* info) = 0;
  // What the entry is without following a link, and whether another
  // program writes it. This one tells what Stat tells: no link, one name,
  // nobody writing.
  virtual int Examine(const std::string& path, Examined* examined);

  // Opens the file (made when missing) and takes an exclusive lock on it that
  // the operating system drops when the file is closed or the process ends,
  // however it ends. DOS_SHARING_VIOLATION while another process holds it.
  virtual int Lock(const std::string& path, FileHandle* file) = 0;
  // Whether another holds that lock now, found without taking it (nor
  // making the file, nor waiting). This one: never.
  virtual int LockHeld(const std::string& path, bool* held) {
    (void)path;
    *held = false;
    return DOS_OK;
  }

  // Lists the entries of every kind that match a DOS wildcard pattern such as
  // C:\DB\NETMAIL\*.MSG. A directory that cannot be read lists nothing.
  virtual std::unique_ptr<DirSearch> Find(const std::string& pattern) = 0;
  // Lists every entry of the directory as Find(directory + "\\*.*") does,
  // and tells of each its stored name and whether its DOS name reaches
  // exactly it (DirEntry::stored, reach, alike). Each entry costs a look-up
  // or more, so only a listing of names from strangers asks this. An error
  // when the directory is not there or cannot be read (*entries then lists
  // nothing). This one: Find's entries, each reached under its own name.
  virtual int Survey(const std::string& directory, std::unique_ptr<DirSearch>* entries);

  // Whether the file `info` tells of can be expected to be deleted: not
  // read-only, not a directory, and (where the host can tell) in a
  // directory that may be written and not marked undeletable.
  virtual bool Removable(const std::string& path, const EntryInfo& info) {
    (void)path;
    return !info.readOnly && !info.directory;
  }

  // Group flushes, for a batch of files made durable together. The batch
  // names each directory before it first writes into it (PrepareFlush); then
  // Flush makes the data of the files and the entries of the directories
  // durable, all of them, before it returns DOS_OK. A host may do that with
  // one call per file system where that is safe; here each file is opened
  // for writing and synced, and each directory synced, on its own. On a
  // failure *failed names the file or directory it came from; where a whole
  // file system failed, the one path of the flush on it, or else the
  // directory all its paths there lie in (one for each drive on it).
  virtual int PrepareFlush(const std::string& directory);
  // A new file with no name yet, in the directory of `path` (prepared for a
  // group flush), so that nothing of it can be seen, or be left behind,
  // until it is whole and durable: then LinkUnnamed names it `path`. Where
  // the host cannot, or the directory's file system is not flushed whole,
  // it is refused and the caller uses a named temporary file instead.
  virtual int CreateUnnamed(const std::string& path, FileHandle* file);
  virtual int LinkUnnamed(FileHandle file, const std::string& path);
  virtual int Flush(const std::vector<std::string>& files,
                    const std::vector<std::string>& directories, std::string* failed);

 protected:
  // Copies as CopyData does, each stretch of the source's data by `run`
  // (which copies as CopyData does); a hole in the source (DataAhead) is
  // passed over in both files where the target ends where it stands, and
  // the target is made as long as the source at the end: a sparse file
  // takes no more disk in its copy.
  using CopyRun = std::function<int(FileHandle, FileHandle, std::int64_t, Copied*)>;
  int CopyKeepingHoles(FileHandle from, FileHandle to, std::int64_t max, Copied* copied,
                       const CopyRun& run);
  // CopyData's stretch through one buffer, by Read and Write.
  int CopyThroughBuffer(FileHandle from, FileHandle to, std::int64_t max, Copied* copied);
};

// Closes a file when it goes out of scope, for the paths that leave early;
// the normal path calls Close and looks at its result.
class ScopedFile {
 public:
  explicit ScopedFile(FileSystem& fs) : fs_(fs) {}
  ScopedFile(const ScopedFile&) = delete;
  ScopedFile& operator=(const ScopedFile&) = delete;
  ~ScopedFile() {
    if (handle.IsOpen()) fs_.Close(handle);
  }
  int Close() {
    FileHandle h = handle;
    handle = FileHandle{};
    return h.IsOpen() ? fs_.Close(h) : DOS_OK;
  }
  FileHandle handle;

 private:
  FileSystem& fs_;
};

// ---------------------------------------------------------------- the host

// What one run needs of the outside world.
struct Host {
  FileSystem& fs;
  Console& console;
  Clock& clock;
  std::string programPath;  // full path of the running program, host form
};

}  // namespace kestrix::host
