// The POSIX backend of the host layer: what the DOS layer (disk.cpp) needs
// of the kernel, in host paths, with errno turned into DOS numbers.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <unordered_map>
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

// A name stored in mixed case: the only kind that neither the name as
// written, nor in capitals, nor in small letters finds.
bool MixedCase(std::string_view name) {
  bool upper = false, lower = false;
  for (char c : name) {
    upper = upper || (c >= 'A' && c <= 'Z');
    lower = lower || (c >= 'a' && c <= 'z');
  }
  return upper && lower;
}

// The mixed-case names of the directories in which a name was looked for in
// vain. Without them every such look-up reads the whole directory: a run that
// fills one FTP outbound directory with thousands of files, each first looked
// for under its new name, would read it thousands of times. The operating
// system reports every change to a watched directory (inotify), so what is
// kept here stays true while other programs add and remove files; where it
// cannot report them, nothing is kept and the directory is read each time.
class MixedNames {
 public:
  MixedNames() = default;
  MixedNames(const MixedNames&) = delete;
  MixedNames& operator=(const MixedNames&) = delete;
  ~MixedNames();

  // 1 with *found the name as stored when `dir` holds `name` in mixed case,
  // 0 when it does not, -1 when nothing can be kept for `dir` and the caller
  // must read it.
  int Find(const std::string& dir, std::string_view name, std::string* found, LookupStats& stats);

 private:
#ifdef __linux__
  struct Names {
    std::uint64_t device = 0, inode = 0;
    // By the name in capitals: the names as stored, in the order first seen.
    std::unordered_map<std::string, std::vector<std::string>> byUpper;
  };
  Names* Watch(const std::string& dir, const struct stat& st, LookupStats& stats);
  void Apply();
  void Forget(int wd);
  void ForgetAll();

  int fd_ = -2;  // the inotify descriptor; -2 before the first try, -1 when there is none
  std::unordered_map<std::string, int> watchOf_;  // host directory to its watch
  std::unordered_map<int, Names> names_;          // watch to its directory's names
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

MixedNames::~MixedNames() {
  if (fd_ >= 0) ::close(fd_);
}

int MixedNames::Find(const std::string& dir, std::string_view name, std::string* found,
                     LookupStats& stats) {
  if (fd_ == -2) fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return -1;
  const std::string path = dir.empty() ? "." : dir;
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
  Apply();
  Names* names = nullptr;
  auto w = watchOf_.find(dir);
  if (w != watchOf_.end()) {
    auto n = names_.find(w->second);
    // The same path may name another directory by now.
    if (n != names_.end() && n->second.device == st.st_dev && n->second.inode == st.st_ino)
      names = &n->second;
    else
      watchOf_.erase(w);
  }
  if (!names) names = Watch(dir, st, stats);
  if (!names) return -1;
  auto hit = names->byUpper.find(Map(name, Upper));
  if (hit == names->byUpper.end() || hit->second.empty()) return 0;
  *found = hit->second.front();
  return 1;
}

MixedNames::Names* MixedNames::Watch(const std::string& dir, const struct stat& st,
                                     LookupStats& stats) {
  const std::string path = dir.empty() ? "." : dir;
  if (!ChangesReported(path)) return nullptr;
  int wd = inotify_add_watch(fd_, path.c_str(),
                             IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                 IN_MOVE_SELF | IN_ONLYDIR);
  if (wd < 0) return nullptr;
  auto [it, fresh] = names_.try_emplace(wd);
  Names& names = it->second;
  if (!fresh && names.device == st.st_dev && names.inode == st.st_ino) {
    watchOf_[dir] = wd;  // another path to a directory already kept
    return &names;
  }
  // Read only once the watch is set, so that no change falls in between.
  ++stats.scans;
  names = Names{};
  DIR* d = opendir(path.c_str());
  struct stat opened;
  if (!d || fstat(dirfd(d), &opened) != 0 || opened.st_dev != st.st_dev ||
      opened.st_ino != st.st_ino) {
    if (d) closedir(d);
    Forget(wd);
    return nullptr;
  }
  names.device = st.st_dev;
  names.inode = st.st_ino;
  while (struct dirent* e = readdir(d)) {
    if (MixedCase(e->d_name)) names.byUpper[Map(e->d_name, Upper)].push_back(e->d_name);
  }
  closedir(d);
  watchOf_[dir] = wd;
  return &names;
}

// Takes in the changes reported since the last look.
void MixedNames::Apply() {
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
      auto it = names_.find(e->wd);
      if (it == names_.end()) continue;
      if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
        Forget(e->wd);
        continue;
      }
      if (e->len == 0) continue;
      std::string name = e->name;  // padded with NULs
      if (!MixedCase(name)) continue;
      std::vector<std::string>& same = it->second.byUpper[Map(name, Upper)];
      auto known = std::find(same.begin(), same.end(), name);
      if (e->mask & (IN_CREATE | IN_MOVED_TO)) {
        if (known == same.end()) same.push_back(std::move(name));
      } else if (known != same.end()) {
        same.erase(known);
      }
    }
  }
}

void MixedNames::Forget(int wd) {
  inotify_rm_watch(fd_, wd);
  names_.erase(wd);
  std::erase_if(watchOf_, [wd](const auto& w) { return w.second == wd; });
}

void MixedNames::ForgetAll() {
  for (const auto& n : names_) inotify_rm_watch(fd_, n.first);
  names_.clear();
  watchOf_.clear();
}

#else

MixedNames::~MixedNames() = default;

int MixedNames::Find(const std::string&, std::string_view, std::string*, LookupStats&) {
  return -1;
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

  bool IgnoresCase() const override { return false; }
  bool NativeDrives() const override { return false; }
  char Separator() const override { return '/'; }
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

  bool FindIgnoringCase(const std::string& dir, std::string_view name, std::string* stored,
                        LookupStats& stats) override {
    int kept = mixed_.Find(dir, name, stored, stats);
    if (kept >= 0) return kept == 1;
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
  int OpenUnnamed(const std::string& dir, FileHandle* file) override {
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) return DOS_ACCESS_DENIED;
    if (NamingOf(dir, st.st_dev) == Naming::None) return DOS_ACCESS_DENIED;
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) return DOS_ACCESS_DENIED;
    file->value = fd;
    return DOS_OK;
  }
  int LinkUnnamed(FileHandle file, const std::string& path) override {
    struct stat st;
    if (::fstat(Fd(file), &st) != 0) return DOS_DISK_READ_ERROR;
    auto known = naming_.find(st.st_dev);
    if (known == naming_.end() || known->second == Naming::None) return DOS_ACCESS_DENIED;
    if (Link(Fd(file), path, known->second) != 0) return WriteError(errno);
    return DOS_OK;
  }
#endif

  bool Deletable(const std::string& path) override {
    std::size_t cut = path.find_last_of('/');
    const std::string dir = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
    if (::access(dir.c_str(), W_OK | X_OK) != 0 && (errno == EACCES || errno == EROFS))
      return false;
#ifdef __linux__
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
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
        flags |= O_RDWR | O_CREAT | O_TRUNC;
        break;
    }
    int fd;
    do {
      fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return mode == OpenMode::Create ? WriteError(errno) : ReadError(errno);
    file->value = fd;
    return DOS_OK;
  }

  // The run lock: flock, which the kernel drops with the process.
  int Lock(const std::string& path, FileHandle* file) override {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);  // a lock needs no write access
    // Missing when it would have been made: its directory is not there.
    if (fd < 0) return errno == ENOENT ? DOS_PATH_NOT_FOUND : WriteError(errno);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return e == EWOULDBLOCK ? DOS_SHARING_VIOLATION : DOS_ACCESS_DENIED;
    }
    file->value = fd;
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
    if (::close(Fd(file)) == 0) return DOS_OK;
    return errno == EINTR || errno == EBADF ? DOS_OK : DOS_DISK_WRITE_ERROR;
  }

 private:
#ifdef __linux__
  // How a file without a name gets one on a file system.
  enum class Naming { None, Descriptor, FdLink };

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
#endif
  MixedNames mixed_;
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
