// The POSIX backend of the host layer: what the DOS layer (disk.cpp) needs
// of the kernel, in host paths, with errno turned into DOS numbers.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "host/disk.h"
#include "host/dos_text.h"
#include "host/native_disk.h"

namespace kestrix::host {
namespace {

std::string Join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

// A file without any write permission bit is read-only, also for root.
bool ReadOnly(const struct stat& st) {
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

void Fill(const struct stat& st, EntryInfo* info) {
  info->directory = S_ISDIR(st.st_mode);
  info->readOnly = ReadOnly(st);
  info->size = st.st_size;
  info->mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  info->device = st.st_dev;
  info->inode = st.st_ino;
}

// errno of a call that reads the disk, and of one that changes it.
int ReadError(int e) {
  return HostErrorToDos(static_cast<unsigned long>(e), false);
}
int WriteError(int e) {
  return HostErrorToDos(static_cast<unsigned long>(e), true);
}

bool DiskFull(int e) {
  return e == ENOSPC || e == EDQUOT || e == EFBIG;
}

int Fd(FileHandle file) {
  return static_cast<int>(file.value);
}

// A file made in a setgid directory that its group may read is read by
// that group: the feed's FTP login fetching from its FTPOUT, which the
// shipped set-up gives the feed's group, setgid. The umask (077 for a
// cautious sysop) would make the copy 0600 and the fetch fail after the
// item left the queue. Only the group's read bit is added, and only there:
// others keep what the umask gave, and a directory without setgid says
// nothing of who is to read, nor gives the file its group.
void ReadableByDirectoryGroup(int fd, const std::string& dir) {
  struct stat d, f;
  constexpr mode_t kShared = S_ISGID | S_IRGRP;
  if (::stat(dir.c_str(), &d) != 0 || (d.st_mode & kShared) != kShared) return;
  if (::fstat(fd, &f) != 0 || f.st_gid != d.st_gid || (f.st_mode & S_IRGRP) != 0) return;
  ::fchmod(fd, (f.st_mode & 07777) | S_IRGRP);
}

// The directory of a host path.
std::string ParentOf(const std::string& path) {
  const std::size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
}

// Every open of a file: what another program put at `path` may be a FIFO
// (whose open waits for a writer, and the run with it, its lock held) or a
// device; the open waits for neither, and what is no plain file is refused
// as DOS refuses a directory. *fd is the descriptor, blocking as asked.
int OpenPlain(const std::string& path, int flags, int* fd, bool writes) {
  int opened;
  do {
    opened = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  } while (opened < 0 && errno == EINTR);
  if (opened < 0) {
    // A lease another holds, which a waiting open would wait out.
    if (errno == EWOULDBLOCK) return DOS_SHARING_VIOLATION;
    // A link where a file is made: refused as a file one may not write.
    if (errno == ELOOP && (flags & O_NOFOLLOW) != 0) return DOS_ACCESS_DENIED;
    return HostErrorToDos(static_cast<unsigned long>(errno), writes);
  }
  struct stat st;
  int err = DOS_OK;
  if (::fstat(opened, &st) != 0) {
    err = DOS_DISK_READ_ERROR;
  } else if (!S_ISREG(st.st_mode) && !(S_ISCHR(st.st_mode) && (flags & O_ACCMODE) != O_RDONLY)) {
    // A device is written to where the sysop names one (LOGFILE /dev/null),
    // never read from: its reads wait on a terminal or a line.
    err = DOS_ACCESS_DENIED;
  } else if ((flags & O_NONBLOCK) == 0) {
    const int now = ::fcntl(opened, F_GETFL);
    if (now < 0 || ::fcntl(opened, F_SETFL, now & ~O_NONBLOCK) != 0) err = DOS_DISK_READ_ERROR;
  }
  if (err) {
    ::close(opened);
    return err;
  }
  *fd = opened;
  return DOS_OK;
}

class PosixListing : public HostListing {
 public:
  PosixListing(DIR* dir, std::string hostDir) : dir_(dir), hostDir_(std::move(hostDir)) {}
  PosixListing(const PosixListing&) = delete;
  PosixListing& operator=(const PosixListing&) = delete;
  ~PosixListing() override { closedir(dir_); }

  bool Next(std::string* name) override {
    struct dirent* d = readdir(dir_);
    if (!d) return false;
    *name = d->d_name;
    type_ = d->d_type;
    name_ = d->d_name;
    return true;
  }
  bool Directory() override {
    if (type_ != DT_UNKNOWN && type_ != DT_LNK) return type_ == DT_DIR;
    // Where the type is not in the directory, or the entry is a link: what it names.
    struct stat st;
    return stat(Join(hostDir_, name_).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

 private:
  DIR* dir_;
  std::string hostDir_;
  std::string name_;
  unsigned char type_ = DT_UNKNOWN;
};

#ifdef __linux__
// Names compared as DOS compares them, for the names a directory keeps;
// cheap and noexcept, so that no node keeps its hash beside its name.
struct FoldedHash {
  std::size_t operator()(std::string_view name) const noexcept {
    std::size_t h = 14695981039346656037ull;
    for (char c : name) h = (h ^ static_cast<unsigned char>(Upper(c))) * 1099511628211ull;
    return h;
  }
};
struct FoldedEqual {
  bool operator()(std::string_view a, std::string_view b) const noexcept {
    return SameIgnoringCase(a, b);
  }
};

using FoldedNames = std::unordered_multiset<std::string, FoldedHash, FoldedEqual>;

// The kept name that is `name` exactly, or end().
FoldedNames::iterator Exactly(FoldedNames& names, const std::string& name) {
  auto [at, to] = names.equal_range(name);
  while (at != to && *at != name) ++at;
  return at == to ? names.end() : at;
}

#endif

// The names of the directories that names are looked up in, each read once
// and kept true by what the kernel reports of every change to it (inotify):
// a name that is not there, such as each new name of an FTP outbound
// directory before its copy is made, or the hidden names of the copies and
// of the files taken aside, is then known to be missing without a stat, and
// a name in another case than the one asked for is found without probing
// every form of it. Without this a run that fills one outbound directory
// with thousands of files reads it, or stats it, thousands of times.
//
// What is kept is as true as a look at the disk, in every directory and for
// every program: the kernel reports the changes of this program and of
// every other (D'Bridge writing its packets, queue files and messages into
// their directories while a run goes, an FTP client deleting what it
// fetched from an outbound directory) before the call that made them
// returns, and they are taken in before each answer. So no name another
// program made is ever answered free (which would let a copy replace it),
// and none it deleted is answered taken (which would only make a free-name
// search pass it by). Nothing is kept where that does not hold: on a file
// system whose changes may pass by this kernel (a network file system
// changed by another machine, one not known to report them), nor when the
// kernel has lost changes (its queue ran over: everything is read afresh).
//
// A host path is more than its directory: a rename, removal or replacement
// of any directory on the way to it, or of a link on the way, makes the
// same text name another directory. Every directory above a kept one is
// watched too, for the entries the path goes through, and any change to
// one of those forgets everything kept. Where the way cannot be watched so
// (a path through a link or "..", no /proc to read the path of an open
// directory from, a directory above on a file system that may not report
// its changes) the directory's identity is checked with one stat at each
// answer instead. A file system mounted over one of those directories while
// a run is busy is not reported; a mailer's system is not rearranged so.
class DirectoryNames {
 public:
  DirectoryNames() = default;
  DirectoryNames(const DirectoryNames&) = delete;
  DirectoryNames& operator=(const DirectoryNames&) = delete;
  ~DirectoryNames();

  // True when the names of `dir` are kept: *stored then holds every name
  // there equal to `name` in any case (in no set order), and none
  // when there is no such entry in the directory, which is there. False when
  // nothing can be kept for `dir`: the caller must look at the disk.
  // With `keep`, a directory not kept yet is read to keep it; without, only
  // what is kept already answers.
  bool Find(const std::string& dir, std::string_view name, std::vector<std::string>* stored,
            bool keep, LookupStats& stats);

 private:
#ifdef __linux__
  // One watch: on a kept directory, on a directory above one, or both.
  struct Watched {
    std::string path;
    bool reports = false;     // on a file system that reports every change
    bool wayReports = false;  // ... or at least its renames and removals
    bool kept = false;        // its names are kept
    bool checked = false;     // ... and its identity is checked at each answer
    std::uint64_t device = 0, inode = 0;
    // The names as stored, those equal in any case side by side: one
    // string each, so that a directory of a hundred thousand names costs a
    // few megabytes, not tens.
    FoldedNames names;
    // Its entries that the path of a kept directory goes through.
    std::unordered_set<std::string> onPath;
  };
  // Reads the directory at `path` and keeps its names; `watchWay` first
  // tries to watch the directories on the way instead of checking its
  // identity at each answer.
  Watched* Keep(const std::string& path, LookupStats& stats, bool watchWay = true);
  Watched* WatchPath(const std::string& path);
  void Apply();
  void ForgetAll();

  int fd_ = -2;  // the inotify descriptor; -2 before the first try, -1 when there is none
  std::unordered_map<std::string, int> wdOf_;  // host path to its watch
  std::unordered_map<int, Watched> watched_;   // by watch
  std::uint64_t forgotten_ = 0;                // how often everything was forgotten
#endif
};

#ifdef __linux__

// Only file systems whose every change goes through this machine's kernel: a
// network file system changed by another machine reports nothing here.
bool ChangesReported(const std::string& dir) {
  struct statfs fs;
  if (statfs(dir.c_str(), &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
      return true;
    default:
      return false;
  }
}

// An overlay file system, as a container's root is: what the container
// renames or removes in it is reported, which is all that is asked of a
// directory on the way to a kept one.
bool OverlayRoot(const std::string& dir) {
  struct statfs fs;
  return statfs(dir.c_str(), &fs) == 0 &&
         static_cast<unsigned long>(fs.f_type) == OVERLAYFS_SUPER_MAGIC;
}

// A path from the root with nothing in it that names a place otherwise
// than by the names on the way: no "." or "..", no empty name.
bool PlainAbsolute(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  if (path == "/") return true;
  if (path.back() == '/') return false;
  for (std::size_t at = 1; at <= path.size();) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string_view part(path.data() + at, end - at);
    if (part.empty() || part == "." || part == "..") return false;
    at = end + 1;
  }
  return true;
}

// Whether the kernel names the open directory `fd` by `path`: no link on
// the way to it (and no other way to it than that path).
bool NamedBy(int fd, const std::string& path) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  std::string target(path.size() + 2, '\0');
  ssize_t n = ::readlink(link, target.data(), target.size());
  return n >= 0 && static_cast<std::size_t>(n) == path.size() &&
         target.compare(0, path.size(), path) == 0;
}

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

DirectoryNames::~DirectoryNames() {
  if (fd_ >= 0) ::close(fd_);
}

bool DirectoryNames::Find(const std::string& dir, std::string_view name,
                          std::vector<std::string>* stored, bool keep, LookupStats& stats) {
  if (fd_ == -2 && !keep) return false;
  if (fd_ == -2) fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return false;
  const std::string path = dir.empty() ? "." : dir;
  auto keptAs = [&]() -> Watched* {
    auto known = wdOf_.find(path);
    if (known == wdOf_.end()) return nullptr;
    Watched& k = watched_.at(known->second);
    return k.kept && k.path == path ? &k : nullptr;
  };
  // A change reported can only forget names: a directory not kept now is
  // not kept after the reports either, and is answered without reading
  // them (the stored messages, found by their names, cost no read).
  if (!keep && !keptAs()) return false;
  Apply();
  Watched* w = keptAs();
  if (w && w->checked) {
    // The same path may name another directory by now.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != w->device ||
        st.st_ino != w->inode) {
      ForgetAll();
      w = nullptr;
    }
  }
  if (!w && keep) w = Keep(path, stats);
  if (!w) return false;
  stored->clear();
  const auto [from, to] = w->names.equal_range(std::string(name));
  for (auto at = from; at != to; ++at) stored->push_back(*at);
  return true;
}

DirectoryNames::Watched* DirectoryNames::WatchPath(const std::string& path) {
  int wd = inotify_add_watch(fd_, path.c_str(), kWatchMask);
  if (wd < 0) return nullptr;
  auto [it, fresh] = watched_.try_emplace(wd);
  Watched& w = it->second;
  if (fresh) {
    w.path = path;
    w.reports = ChangesReported(path);
    w.wayReports = w.reports || OverlayRoot(path);
  }
  // Another path to a directory watched already (a link on the way) is
  // not kept under this one.
  if (w.path != path) return nullptr;
  wdOf_[path] = wd;
  return &w;
}

DirectoryNames::Watched* DirectoryNames::Keep(const std::string& path, LookupStats& stats,
                                              bool watchWay) {
  const std::uint64_t generation = forgotten_;
  // The directories above first: a change on the way from then on is
  // reported, and what is read below cannot be of another directory than
  // the one the path names, unless that is reported.
  bool way = watchWay && PlainAbsolute(path) && path != "/";
  for (std::size_t cut = 0; way && cut != std::string::npos;) {
    const std::size_t next = path.find('/', cut + 1);
    Watched* above = WatchPath(cut == 0 ? "/" : path.substr(0, cut));
    if (!above || !above->wayReports) {
      way = false;
      break;
    }
    above->onPath.insert(path.substr(cut + 1, next == std::string::npos ? next : next - cut - 1));
    cut = next;
  }
  struct stat before;
  if (!way && (::stat(path.c_str(), &before) != 0 || !S_ISDIR(before.st_mode))) return nullptr;
  Watched* w = WatchPath(path);
  if (!w || !w->reports) return nullptr;
  // Read only once the watch is set, so that no change falls in between.
  DIR* d = opendir(path.c_str());
  if (!d) return nullptr;
  if (way && !NamedBy(dirfd(d), path)) {
    // A link on the way: the kernel names the directory otherwise. Its
    // identity is checked at each answer, as where the way is not watched,
    // and so must be taken before the watch, as there.
    closedir(d);
    return Keep(path, stats, /*watchWay=*/false);
  }
  struct stat opened;
  if (!way && (fstat(dirfd(d), &opened) != 0 || opened.st_dev != before.st_dev ||
               opened.st_ino != before.st_ino)) {
    closedir(d);
    return nullptr;
  }
  ++stats.scans;
  w->names.clear();
  while (struct dirent* e = readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string stored(name);
    if (Exactly(w->names, stored) == w->names.end()) w->names.insert(std::move(stored));
  }
  closedir(d);
  w->kept = true;
  w->checked = !way;
  if (w->checked) {
    w->device = opened.st_dev;
    w->inode = opened.st_ino;
  }
  // What changed while it was read; a change on the way forgets it again.
  Apply();
  if (forgotten_ != generation) return nullptr;
  return w;
}

// Takes in the changes reported since the last look.
void DirectoryNames::Apply() {
  alignas(struct inotify_event) char buffer[16 * 1024];
  for (;;) {
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) ForgetAll();
    if (n <= 0) return;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
      if (e->mask & IN_Q_OVERFLOW) {
        ForgetAll();  // changes were lost: read every directory afresh
        continue;
      }
      auto it = watched_.find(e->wd);
      if (it == watched_.end()) continue;
      // A directory kept, or one on the way to one, moved or gone.
      if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
        ForgetAll();
        continue;
      }
      if (e->len == 0) continue;
      std::string name = e->name;  // padded with NULs
      Watched& w = it->second;
      if (w.onPath.count(name)) {
        ForgetAll();  // the way to a kept directory changed
        continue;
      }
      if (!w.kept) continue;
      auto had = Exactly(w.names, name);
      if (e->mask & (IN_CREATE | IN_MOVED_TO)) {
        if (had == w.names.end()) w.names.insert(std::move(name));
      } else if (had != w.names.end()) {
        w.names.erase(had);
      }
    }
  }
}

void DirectoryNames::ForgetAll() {
  for (const auto& w : watched_) inotify_rm_watch(fd_, w.first);
  watched_.clear();
  wdOf_.clear();
  ++forgotten_;
}

#else

DirectoryNames::~DirectoryNames() = default;

bool DirectoryNames::Find(const std::string&, std::string_view, std::vector<std::string>*, bool,
                          LookupStats&) {
  return false;
}

#endif

class PosixDisk : public NativeDisk {
 public:
  explicit PosixDisk(NativeDiskOptions options) {
#ifdef __linux__
    options_ = std::move(options);
#else
    (void)options;
#endif
  }

  bool IgnoresCase() const override {
    return false;
  }
  bool NativeDrives() const override {
    return false;
  }
  char Separator() const override {
    return '/';
  }
  std::string Root(std::string_view path, std::size_t* used) const override {
    std::size_t i = 0;
    while (i < path.size() && (path[i] == '/' || path[i] == '\\')) ++i;
    *used = i;
    return i > 0 ? "/" : "";
  }

  bool Probe(const std::string& path, bool follow, EntryKind* kind) override {
    struct stat st;
    if ((follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) return false;
    kind->directory = S_ISDIR(st.st_mode);
    kind->readOnly = ReadOnly(st);
    kind->link = S_ISLNK(st.st_mode);
    return true;
  }

  bool ProbeInfo(const std::string& path, EntryKind* kind, EntryInfo* info, bool* full) override {
    struct stat st;
    *full = false;
    if (lstat(path.c_str(), &st) != 0) return false;
    kind->directory = S_ISDIR(st.st_mode);
    kind->readOnly = ReadOnly(st);
    kind->link = S_ISLNK(st.st_mode);
    if (!kind->link) {
      Fill(st, info);
      *full = true;
    }
    return true;
  }

  int Examine(const std::string& path, Examined* examined) override {
    *examined = Examined{};
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return ReadError(errno);
    examined->link = S_ISLNK(st.st_mode);
    examined->regular = S_ISREG(st.st_mode);
    examined->names = static_cast<std::uint64_t>(st.st_nlink);
    Fill(st, &examined->info);
    if (!examined->regular) return DOS_OK;
    // A writer's lock is seen through a descriptor that only reads: a read
    // lock, asked for, would be refused for another's write lock. Opened
    // without following a link and without waiting on what is no file.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return ReadError(errno);
    struct stat opened;
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    int err = DOS_OK;
    if (fstat(fd, &opened) != 0 || fcntl(fd, F_GETLK, &lock) != 0) {
      err = ReadError(errno);
    } else if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
      // Another file took the name between the two looks: someone is at it.
      examined->beingWritten = true;
    } else {
      examined->beingWritten = lock.l_type != F_UNLCK;
      examined->names = static_cast<std::uint64_t>(opened.st_nlink);
      Fill(opened, &examined->info);
    }
    close(fd);
    return err;
  }

  int Stat(const std::string& path, EntryInfo* info) override {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return ReadError(errno);
    Fill(st, info);
    return DOS_OK;
  }

  std::unique_ptr<HostListing> List(const std::string& dir) override {
    DIR* d = opendir(dir.c_str());
    if (!d) return nullptr;
    return std::make_unique<PosixListing>(d, dir);
  }

  bool KeptNames(const std::string& dir, std::string_view name, std::vector<std::string>* stored,
                 LookupStats& stats) override {
    return kept_.Find(dir, name, stored, /*keep=*/false, stats);
  }

  // From the first name not found in any of its three forms on, the
  // directory's names are kept: the names asked after that are mostly new
  // ones (free names, hidden names), which are then answered without a look.
  bool FindIgnoringCase(const std::string& dir, std::string_view name, std::string* stored,
                        LookupStats& stats) override {
    std::vector<std::string> same;
    if (kept_.Find(dir, name, &same, /*keep=*/true, stats)) {
      if (same.empty()) return false;
      *stored = std::move(same.front());
      return true;
    }
    ++stats.scans;
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    bool ok = false;
    while (struct dirent* e = readdir(d)) {
      if (SameIgnoringCase(e->d_name, name)) {
        *stored = e->d_name;
        ok = true;
        break;
      }
    }
    closedir(d);
    return ok;
  }

  int Rename(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) != 0 ? WriteError(errno) : DOS_OK;
  }

  int Unlink(const std::string& path) override {
    return ::unlink(path.c_str()) != 0 ? WriteError(errno) : DOS_OK;
  }

  // renameat2's RENAME_NOREPLACE where the file system has it; else a link
  // to the new name, which is refused where a name is, and the old name
  // unlinked. Only where neither can be done, a look and a rename.
  int RenameNew(const std::string& from, const std::string& to) override {
#ifdef __linux__
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
      return DOS_OK;
    if (errno == EEXIST) return DOS_FILE_EXISTS;
    if (errno != EINVAL && errno != ENOSYS) return WriteError(errno);
#endif
    if (::link(from.c_str(), to.c_str()) == 0) {
      if (::unlink(from.c_str()) == 0) return DOS_OK;
      const int e = errno;
      ::unlink(to.c_str());
      return WriteError(e);
    }
    if (errno == EEXIST) return DOS_FILE_EXISTS;
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EXDEV) return WriteError(errno);
    return NativeDisk::RenameNew(from, to);
  }

#ifdef __linux__
  // syncfs on the local file systems whose writes this kernel makes, where
  // it reports a failed write-back since the handle was opened (Linux 5.8
  // on). It flushes what other programs wrote there too; that costs them
  // nothing but time.
  bool FlushesWhole(const std::string& path, std::uint64_t* device) override {
    struct stat st;
    if (!ChangesReported(path) || ::stat(path.c_str(), &st) != 0) return false;
    *device = st.st_dev;
    return true;
  }
  int OpenWhole(const std::string& path, FileHandle* file) override {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ReadError(errno);
    file->value = fd;
    return DOS_OK;
  }
  int FlushWhole(FileHandle file) override {
    return ::syncfs(Fd(file)) != 0 ? DOS_DISK_WRITE_ERROR : DOS_OK;
  }
  // O_TMPFILE (ext4, xfs, btrfs, f2fs, tmpfs). linkat names such a file by
  // its descriptor (AT_EMPTY_PATH, which takes CAP_DAC_READ_SEARCH) or by
  // its link in /proc (no privilege, but a mounted /proc, which containers
  // and chroots may lack). Which one works, if either, is found once for
  // each file system by naming a file made for the purpose; where neither
  // does, no file is made without a name and the caller makes a named one.
  int OpenUnnamed(const std::string& dir, std::uint64_t device, FileHandle* file) override {
    const Naming naming = NamingOf(dir, device);
    if (naming == Naming::None) return DOS_ACCESS_DENIED;
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) return DOS_ACCESS_DENIED;
    ReadableByDirectoryGroup(fd, dir);
    file->value = fd;
    unnamed_[fd] = naming;
    return DOS_OK;
  }
  int LinkUnnamed(FileHandle file, const std::string& path) override {
    auto known = unnamed_.find(Fd(file));
    if (known == unnamed_.end()) return DOS_ACCESS_DENIED;
    if (Link(Fd(file), path, known->second) != 0) return WriteError(errno);
    return DOS_OK;
  }
#endif

  bool Deletable(const std::string& path, bool* there) override {
    *there = false;
    const std::string dir = ParentOf(path);
    if (::access(dir.c_str(), W_OK | X_OK) != 0 && (errno == EACCES || errno == EROFS))
      return false;
#ifdef __linux__
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    // Opened, or refused for what the entry is (a link, a file it may not
    // read in a directory it may search): there is one.
    *there = fd >= 0 || errno == ELOOP || errno == EACCES || errno == EPERM;
    if (fd >= 0) {
      int flags = 0;
      bool fixed = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                   (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
      ::close(fd);
      if (fixed) return false;
    }
#endif
    return true;
  }

  int SyncDir(const std::string& dir) override {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return ReadError(errno);
    int result = DOS_OK;
    // Some file systems cannot sync a directory at all; that is not a failure.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP) result = DOS_DISK_WRITE_ERROR;
    ::close(fd);
    return result;
  }

  int Open(const std::string& path, OpenMode mode, FileHandle* file) override {
    int flags = O_CLOEXEC;
    switch (mode) {
      case OpenMode::Read:
        flags |= O_RDONLY;
        break;
      case OpenMode::ReadWrite:
        flags |= O_RDWR;
        break;
      case OpenMode::Create:
        // Never through a link: a file is made where another program (a
        // feed in its FTPOUT) may have put one at a name known ahead, such
        // as a copy's temporary's, to have it written over.
        flags |= O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW;
        break;
    }
    int fd = -1;
    if (int err = OpenPlain(path, flags, &fd, mode == OpenMode::Create)) return err;
    if (mode == OpenMode::Create) ReadableByDirectoryGroup(fd, ParentOf(path));
    file->value = fd;
    return DOS_OK;
  }

  // A write lease, which the kernel grants only while no other descriptor
  // is open on the file (for reading or writing, in any process), and
  // which makes an open by another process wait until it is given up (the
  // lease is never broken on purpose: SIGIO is ignored, and the opener
  // waits until this descriptor is closed, moments later). It takes the
  // file's owner or CAP_LEASE, and a local file system; elsewhere the file
  // is only opened.
  int OpenAlone(const std::string& path, FileHandle* file, bool* proven) override {
    *proven = false;
    int fd = -1;
    if (int err = OpenPlain(path, O_RDONLY, &fd, false)) return err;
#ifdef __linux__
    if (!ignoringSigio_) {
      ::signal(SIGIO, SIG_IGN);
      ignoringSigio_ = true;
    }
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
      *proven = true;
    } else if (errno == EAGAIN) {
      ::close(fd);
      return DOS_SHARING_VIOLATION;
    }
#endif
    file->value = fd;
    return DOS_OK;
  }

  // An open begun since shows as a lease being broken.
  int StillAlone(FileHandle file, bool* alone) override {
    *alone = false;
#ifdef __linux__
    const int lease = ::fcntl(Fd(file), F_GETLEASE);
    if (lease < 0) return ReadError(errno);
    *alone = lease == F_WRLCK;
#endif
    return DOS_OK;
  }

  int LetIn(FileHandle file) override {
#ifdef __linux__
    ::fcntl(Fd(file), F_SETLEASE, F_UNLCK);  // none held: nothing to give up
#else
    (void)file;
#endif
    return DOS_OK;
  }

  int HoldAgain(FileHandle file, bool* alone) override {
    *alone = false;
#ifdef __linux__
    if (::fcntl(Fd(file), F_SETLEASE, F_WRLCK) == 0)
      *alone = ::fcntl(Fd(file), F_GETLEASE) == F_WRLCK;
#else
    (void)file;
#endif
    return DOS_OK;
  }

  // The run lock: flock, which the kernel drops with the process.
  int Lock(const std::string& path, FileHandle* file) override {
    int fd = -1;
    int err = OpenPlain(path, O_RDWR | O_CREAT, &fd, true);
    if (err == DOS_ACCESS_DENIED)
      err = OpenPlain(path, O_RDONLY, &fd, false);  // a lock needs no write access
    // Missing when it would have been made: its directory is not there.
    if (err) return err == DOS_FILE_NOT_FOUND ? DOS_PATH_NOT_FOUND : err;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return e == EWOULDBLOCK ? DOS_SHARING_VIOLATION : DOS_ACCESS_DENIED;
    }
    file->value = fd;
    return DOS_OK;
  }

  int LockHeld(const std::string& path, bool* held) override {
    *held = false;
    int fd = -1;
    if (int err = OpenPlain(path, O_RDONLY | O_NOFOLLOW, &fd, false))
      return err == DOS_FILE_NOT_FOUND ? DOS_OK : err;
    // A shared lock for a moment: refused while a run holds its own.
    int r;
    while ((r = ::flock(fd, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (r != 0 && errno == EWOULDBLOCK) *held = true;
    ::close(fd);
    return DOS_OK;
  }

  int Read(FileHandle file, void* buffer, std::size_t n, std::size_t* got) override {
    *got = 0;
    ssize_t r;
    do {
      r = ::read(Fd(file), buffer, n);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return DOS_DISK_READ_ERROR;
    *got = static_cast<std::size_t>(r);
    return DOS_OK;
  }

  int Write(FileHandle file, const void* buffer, std::size_t n, std::size_t* put) override {
    *put = 0;
    ssize_t w;
    do {
      w = ::write(Fd(file), buffer, n);
    } while (w < 0 && errno == EINTR);
    if (w < 0) return DiskFull(errno) ? DOS_OK : DOS_DISK_WRITE_ERROR;
    *put = static_cast<std::size_t>(w);
    return DOS_OK;
  }

#ifdef __linux__
  // copy_file_range: the kernel moves the data from file to file without
  // this process touching it (a file system that can shares the blocks).
  // Where it cannot (between two file systems, on an old kernel or a file
  // system without it) or stops short with 0 (some file systems do before
  // the end; so does a source that shrank), the rest goes through the
  // buffer, which finds where the source truly ends. So it does on any
  // error but a full disk: the buffer's read or write then meets that error
  // and reports it as the read or the write it is.
  int CopyData(FileHandle from, FileHandle to, std::int64_t max, Copied* copied) override {
    *copied = Copied{};
    const std::int64_t step = std::int64_t{1} << 30;  // below every kernel's limit for one call
    while (copied->bytes < max) {
      const auto n = static_cast<std::size_t>(std::min(max - copied->bytes, step));
      ssize_t moved = ::copy_file_range(Fd(from), nullptr, Fd(to), nullptr, n, 0);
      if (moved < 0 && errno == EINTR) continue;
      if (moved < 0 && DiskFull(errno)) {
        copied->full = true;
        break;
      }
      if (moved <= 0) break;
      copied->bytes += moved;
    }
    return DOS_OK;
  }
#endif

  int Seek(FileHandle file, std::int64_t position) override {
    return ::lseek(Fd(file), position, SEEK_SET) < 0 ? DOS_DISK_READ_ERROR : DOS_OK;
  }

#ifdef SEEK_DATA
  // SEEK_DATA and SEEK_HOLE, which move the file: it is put back. A file
  // system that cannot tell answers as if the file had no hole (Linux) or
  // refuses (EINVAL): then nothing is known.
  int DataAhead(FileHandle file, std::int64_t* at, std::int64_t* data, std::int64_t* end) override {
    const int fd = Fd(file);
    *at = *data = *end = -1;
    const off_t here = ::lseek(fd, 0, SEEK_CUR);
    if (here < 0) return DOS_DISK_READ_ERROR;
    off_t from = ::lseek(fd, here, SEEK_DATA), to = from;
    int err = DOS_OK;
    bool known = true;
    if (from >= 0) {
      to = ::lseek(fd, from, SEEK_HOLE);
      if (to < 0) err = DOS_DISK_READ_ERROR;
    } else if (errno == ENXIO) {  // only a hole from here on, or the end
      struct stat st;
      if (::fstat(fd, &st) != 0) err = DOS_DISK_READ_ERROR;
      from = to = std::max<off_t>(here, st.st_size);
    } else {
      known = false;
      if (errno != EINVAL) err = DOS_DISK_READ_ERROR;
    }
    if (::lseek(fd, here, SEEK_SET) != here) return DOS_DISK_READ_ERROR;
    if (err || !known) return err;
    *at = here;
    *data = from;
    *end = to;
    return DOS_OK;
  }
#endif

  int Length(FileHandle file, std::int64_t* length) override {
    struct stat st;
    if (fstat(Fd(file), &st) != 0) return DOS_DISK_READ_ERROR;
    *length = st.st_size;
    return DOS_OK;
  }

  int Truncate(FileHandle file, std::int64_t length) override {
    return ::ftruncate(Fd(file), length) != 0 ? DOS_DISK_WRITE_ERROR : DOS_OK;
  }

  int Sync(FileHandle file) override {
    return ::fsync(Fd(file)) != 0 ? DOS_DISK_WRITE_ERROR : DOS_OK;
  }

  int Info(FileHandle file, EntryInfo* info) override {
    struct stat st;
    if (fstat(Fd(file), &st) != 0) return DOS_DISK_READ_ERROR;
    Fill(st, info);
    return DOS_OK;
  }

  // Never tried twice: the descriptor is gone whatever close answers (on
  // Linux after EINTR too), and its number may be another file's by then.
  // A failed write-back that close reports (EIO; ENOSPC or EDQUOT from a
  // network file system) is data lost.
  int Close(FileHandle file) override {
#ifdef __linux__
    if (!unnamed_.empty()) unnamed_.erase(Fd(file));
#endif
    if (::close(Fd(file)) == 0) return DOS_OK;
    return errno == EINTR || errno == EBADF ? DOS_OK : DOS_DISK_WRITE_ERROR;
  }

 private:
#ifdef __linux__
  // How a file without a name gets one on a file system.
  enum class Naming{None, Descriptor, FdLink};

  // linkat of the file `fd` to `path` the way `naming` says: 0, or -1 with errno.
  int Link(int fd, const std::string& path, Naming naming) const {
    if (naming == Naming::Descriptor)
      return ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH);
    const std::string self = options_.fdLinks + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
  }

  // How files without a name are named on the file system `device` that
  // holds `dir`, found the first time by naming one and removing the name
  // at once (an unnamed file that is never named leaves nothing behind).
  // An answer is kept only when it tells what the host can do: a name
  // taken, a full disk or a directory that refuses a new file say nothing
  // of that, and the next file asks again.
  Naming NamingOf(const std::string& dir, std::uint64_t device) {
    auto known = naming_.find(device);
    if (known != naming_.end()) return known->second;
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
      // Not on this file system, or not in this kernel.
      if (errno == EOPNOTSUPP || errno == EISDIR) naming_[device] = Naming::None;
      return Naming::None;
    }
    const std::string probe = Join(dir, ".kestrix-" + std::to_string(::getpid()) + ".tmp");
    Naming found = Naming::None;
    bool sure = true;
    for (Naming naming : {Naming::Descriptor, Naming::FdLink}) {
      if (naming == Naming::Descriptor && !options_.descriptorLinks) continue;
      if (Link(fd, probe, naming) == 0) {
        found = naming;
        ::unlink(probe.c_str());
        break;
      }
      // No privilege (ENOENT for AT_EMPTY_PATH), no /proc, or a refusal.
      if (errno != ENOENT && errno != EPERM && errno != EACCES && errno != EXDEV &&
          errno != EOPNOTSUPP)
        sure = false;
    }
    ::close(fd);
    if (sure || found != Naming::None) naming_[device] = found;
    return found;
  }

  NativeDiskOptions options_;
  std::unordered_map<std::uint64_t, Naming> naming_;  // by file system
  std::unordered_map<int, Naming> unnamed_;           // files without a name yet, by descriptor
#endif
  DirectoryNames kept_;
  bool ignoringSigio_ = false;
};

}  // namespace

std::unique_ptr<NativeDisk> MakeNativeDisk() {
  return MakeNativeDisk(NativeDiskOptions{});
}

std::unique_ptr<NativeDisk> MakeNativeDisk(const NativeDiskOptions& options) {
  return std::make_unique<PosixDisk>(options);
}

int HostErrorToDos(unsigned long hostError, bool writes) {
  switch (static_cast<int>(hostError)) {
    case 0:
      return DOS_OK;
    case ENOENT:
      return DOS_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return DOS_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
      return DOS_TOO_MANY_OPEN_FILES;
    case EIO:
      return writes ? DOS_DISK_WRITE_ERROR : DOS_DISK_READ_ERROR;
    case ENOSPC:
    case EDQUOT:
      return DOS_DISK_WRITE_ERROR;
    case EROFS:  // as DOS refuses a write-protected disk
    default:
      return DOS_ACCESS_DENIED;
  }
}

DriveMap EnvironmentDriveMap() {
  return [](char letter) -> std::optional<std::string> {
    std::string name = "KESTRIX_DRIVE_";
    name += letter;
    const char* value = std::getenv(name.c_str());
    if (!value || !*value) return std::nullopt;
    return std::string(value);
  };
}

}  // namespace kestrix::host
