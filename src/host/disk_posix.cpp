// The POSIX half of the host layer.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <unordered_map>
#include <vector>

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
char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Map(std::string_view s, char (*f)(char)) {
  std::string out(s);
  for (char& c : out) c = f(c);
  return out;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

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

int OpenError(int e) {
  switch (e) {
    case ENOENT:
      return DOS_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return DOS_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
      return DOS_TOO_MANY_OPEN_FILES;
    default:
      return DOS_ACCESS_DENIED;
  }
}

bool DiskFull(int e) {
  return e == ENOSPC || e == EDQUOT || e == EFBIG;
}

int Fd(FileHandle file) {
  return static_cast<int>(file.value);
}

// Splits DOS path text into its host starting point and its components.
struct SplitPath {
  std::string base;  // "" for the current directory
  std::vector<std::string_view> parts;
};

int Split(std::string_view dos, const DriveMap& drives, SplitPath* out) {
  std::string_view rest = dos;
  out->base.clear();
  out->parts.clear();
  if (rest.size() >= 2 && rest[1] == ':' &&
      ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
    std::optional<std::string> root = drives ? drives(Upper(rest[0])) : std::nullopt;
    if (!root || root->empty()) return DOS_PATH_NOT_FOUND;
    out->base = *root;
    rest.remove_prefix(2);
  } else if (!rest.empty() && IsSeparator(rest[0])) {
    out->base = "/";
  }
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && IsSeparator(rest[i])) ++i;
    std::size_t j = i;
    while (j < rest.size() && !IsSeparator(rest[j])) ++j;
    if (j > i) out->parts.push_back(rest.substr(i, j - i));
    i = j;
  }
  return DOS_OK;
}

class PosixSearch : public DirSearch {
 public:
  PosixSearch(DIR* dir, std::string hostDir, std::string pattern)
      : dir_(dir), hostDir_(std::move(hostDir)), pattern_(std::move(pattern)) {}
  ~PosixSearch() override {
    if (dir_) closedir(dir_);
  }
  bool Next(DirEntry* entry) override {
    while (dir_) {
      errno = 0;
      struct dirent* d = readdir(dir_);
      if (!d) {
        closedir(dir_);
        dir_ = nullptr;
        return false;
      }
      std::string_view name = d->d_name;
      if (name == "." || name == "..") continue;
      if (!DosMatch(pattern_, name)) continue;
      entry->name = Map(name, Upper);
      entry->directory = d->d_type == DT_DIR;
      if (d->d_type == DT_UNKNOWN || d->d_type == DT_LNK) {
        struct stat st;
        entry->directory = stat(Join(hostDir_, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      }
      return true;
    }
    return false;
  }

 private:
  DIR* dir_;
  std::string hostDir_;
  std::string pattern_;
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

  // 1 with *found set when `dir` holds `name` in mixed case, 0 when it does
  // not, -1 when nothing can be kept for `dir` and the caller must read it.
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
  *found = Join(dir, hit->second.front());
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

}  // namespace

// What Resolve remembers during the life of one DiskFileSystem (one run).
struct LookupCache {
  // The host directory of each directory part of DOS path text resolved so
  // far, by the drive's host path and the parts as written. Directories do
  // not come and go while a run is busy; one that has gone is looked up anew.
  std::unordered_map<std::string, std::string> dirs;
  MixedNames mixed;
};

DriveMap EnvironmentDriveMap() {
  return [](char letter) -> std::optional<std::string> {
    std::string name = "KESTRIX_DRIVE_";
    name += letter;
    const char* value = std::getenv(name.c_str());
    if (!value || !*value) return std::nullopt;
    return std::string(value);
  };
}

bool DiskFileSystem::FindComponent(const std::string& dir, std::string_view name,
                                   std::string* found) {
  struct stat st;
  std::string candidates[3] = {std::string(name), Map(name, Upper), Map(name, Lower)};
  for (int i = 0; i < 3; ++i) {
    if (i > 0 && candidates[i] == candidates[0]) continue;
    if (i == 2 && candidates[2] == candidates[1]) continue;
    ++stats_.probes;
    if (lstat(Join(dir, candidates[i]).c_str(), &st) == 0) {
      *found = Join(dir, candidates[i]);
      return true;
    }
  }
  if (name == "." || name == "..") return false;
  if (!cache_) cache_ = std::make_shared<LookupCache>();
  int kept = cache_->mixed.Find(dir, name, found, stats_);
  if (kept >= 0) return kept == 1;
  ++stats_.scans;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return false;
  bool ok = false;
  while (struct dirent* e = readdir(d)) {
    if (SameIgnoringCase(e->d_name, name)) {
      *found = Join(dir, e->d_name);
      ok = true;
      break;
    }
  }
  closedir(d);
  return ok;
}

int DiskFileSystem::Resolve(std::string_view dosPath, std::string* hostPath, bool* exists) {
  *exists = false;
  if (dosPath.empty()) return DOS_FILE_NOT_FOUND;
  SplitPath split;
  if (int err = Split(dosPath, drives_, &split)) return err;
  std::string current = split.base;
  if (split.parts.empty()) {
    // A drive or the root alone: the directory itself.
    *hostPath = current.empty() ? "." : current;
    struct stat st;
    *exists = stat(hostPath->c_str(), &st) == 0;
    return *exists ? DOS_OK : DOS_PATH_NOT_FOUND;
  }
  if (!cache_) cache_ = std::make_shared<LookupCache>();
  std::string key = split.base;
  for (std::size_t i = 0; i + 1 < split.parts.size(); ++i) {
    key += '\0';
    key += split.parts[i];
  }
  struct stat st;
  auto known = cache_->dirs.find(key);
  const bool remembered = known != cache_->dirs.end();
  if (remembered) {
    current = known->second;
  } else {
    // The common case first: the whole path exists as written.
    std::string direct = current;
    for (std::string_view part : split.parts) direct = Join(direct, part);
    ++stats_.probes;
    if (lstat(direct.c_str(), &st) == 0) {
      *hostPath = direct;
      *exists = true;
      return DOS_OK;
    }
    for (std::size_t i = 0; i + 1 < split.parts.size(); ++i) {
      std::string next;
      if (!FindComponent(current, split.parts[i], &next)) return DOS_PATH_NOT_FOUND;
      if (stat(next.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return DOS_PATH_NOT_FOUND;
      current = std::move(next);
    }
    cache_->dirs.emplace(key, current);
  }
  std::string last;
  if (FindComponent(current, split.parts.back(), &last)) {
    *hostPath = std::move(last);
    *exists = true;
    return DOS_OK;
  }
  if (remembered &&
      (stat(current.empty() ? "." : current.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
    // Gone since it was found: look the whole path up again.
    cache_->dirs.erase(key);
    return Resolve(dosPath, hostPath, exists);
  }
  *hostPath = Join(current, split.parts.back());
  return DOS_OK;
}

int DiskFileSystem::Open(const std::string& path, OpenMode mode, FileHandle* file) {
  *file = FileHandle{};
  std::string host;
  bool exists = false;
  if (int err = Resolve(path, &host, &exists)) return err;
  struct stat st;
  if (exists && stat(host.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return DOS_ACCESS_DENIED;
    if (mode != OpenMode::Read && ReadOnly(st)) return DOS_ACCESS_DENIED;
  } else if (mode != OpenMode::Create) {
    return DOS_FILE_NOT_FOUND;
  }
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
    fd = ::open(host.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return OpenError(errno);
  file->value = fd;
  return DOS_OK;
}

int DiskFileSystem::Read(FileHandle file, void* buffer, std::size_t n, std::size_t* got) {
  *got = 0;
  while (*got < n) {
    ssize_t r = ::read(Fd(file), static_cast<char*>(buffer) + *got, n - *got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return DOS_DISK_READ_ERROR;
    }
    if (r == 0) break;
    *got += static_cast<std::size_t>(r);
  }
  return DOS_OK;
}

int DiskFileSystem::Write(FileHandle file, const void* buffer, std::size_t n, std::size_t* put) {
  *put = 0;
  while (*put < n) {
    ssize_t w = ::write(Fd(file), static_cast<const char*>(buffer) + *put, n - *put);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (DiskFull(errno)) return DOS_OK;
      return DOS_DISK_WRITE_ERROR;
    }
    if (w == 0) return DOS_OK;
    *put += static_cast<std::size_t>(w);
  }
  return DOS_OK;
}

int DiskFileSystem::Seek(FileHandle file, std::int64_t position) {
  return ::lseek(Fd(file), position, SEEK_SET) < 0 ? DOS_DISK_READ_ERROR : DOS_OK;
}

int DiskFileSystem::Length(FileHandle file, std::int64_t* length) {
  struct stat st;
  if (fstat(Fd(file), &st) != 0) return DOS_DISK_READ_ERROR;
  *length = st.st_size;
  return DOS_OK;
}

int DiskFileSystem::Truncate(FileHandle file, std::int64_t length) {
  return ::ftruncate(Fd(file), length) != 0 ? DOS_DISK_WRITE_ERROR : DOS_OK;
}

int DiskFileSystem::Sync(FileHandle file) {
  return ::fsync(Fd(file)) != 0 ? DOS_DISK_WRITE_ERROR : DOS_OK;
}

int DiskFileSystem::Info(FileHandle file, EntryInfo* info) {
  struct stat st;
  if (fstat(Fd(file), &st) != 0) return DOS_DISK_READ_ERROR;
  Fill(st, info);
  return DOS_OK;
}

int DiskFileSystem::Close(FileHandle file) {
  // After EINTR the descriptor is gone on Linux; only EIO means lost data.
  if (::close(Fd(file)) != 0 && errno == EIO) return DOS_DISK_WRITE_ERROR;
  return DOS_OK;
}

int DiskFileSystem::Rename(const std::string& from, const std::string& to) {
  std::string hostFrom, hostTo;
  bool fromExists = false, toExists = false;
  if (int err = Resolve(from, &hostFrom, &fromExists)) return err;
  if (!fromExists) return DOS_FILE_NOT_FOUND;
  if (int err = Resolve(to, &hostTo, &toExists)) return err;
  struct stat st;
  if (toExists && stat(hostTo.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return DOS_ACCESS_DENIED;
  if (::rename(hostFrom.c_str(), hostTo.c_str()) != 0) return OpenError(errno);
  return DOS_OK;
}

int DiskFileSystem::Delete(const std::string& path) {
  std::string host;
  bool exists = false;
  if (int err = Resolve(path, &host, &exists)) return err;
  if (!exists) return DOS_FILE_NOT_FOUND;
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) return DOS_FILE_NOT_FOUND;
  if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && ReadOnly(st))) return DOS_ACCESS_DENIED;
  if (::unlink(host.c_str()) != 0) return OpenError(errno);
  return DOS_OK;
}

int DiskFileSystem::SyncDir(const std::string& directory) {
  std::string host;
  bool exists = false;
  if (int err = Resolve(directory, &host, &exists)) return err;
  if (!exists) return DOS_PATH_NOT_FOUND;
  int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return OpenError(errno);
  int result = DOS_OK;
  // Some file systems cannot sync a directory at all; that is not a failure.
  if (::fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP) result = DOS_DISK_WRITE_ERROR;
  ::close(fd);
  return result;
}

int DiskFileSystem::Stat(const std::string& path, EntryInfo* info) {
  std::string host;
  bool exists = false;
  if (int err = Resolve(path, &host, &exists)) return err;
  if (!exists) return DOS_FILE_NOT_FOUND;
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return OpenError(errno);
  Fill(st, info);
  return DOS_OK;
}

std::unique_ptr<DirSearch> DiskFileSystem::Find(const std::string& pattern) {
  const std::size_t end = DosDirectoryEnd(pattern);
  const std::string dirPart = pattern.substr(0, end), namePart = pattern.substr(end);
  if (namePart.empty()) return std::make_unique<SingleSearch>(std::nullopt);
  if (!HasWildcards(namePart)) {
    std::string host;
    bool exists = false;
    if (Resolve(pattern, &host, &exists) != DOS_OK || !exists)
      return std::make_unique<SingleSearch>(std::nullopt);
    struct stat st;
    DirEntry entry;
    std::size_t slash = host.find_last_of('/');
    entry.name = Map(slash == std::string::npos ? host : host.substr(slash + 1), Upper);
    entry.directory = stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return std::make_unique<SingleSearch>(std::move(entry));
  }
  std::string hostDir;
  if (!dirPart.empty()) {
    bool exists = false;
    if (Resolve(dirPart, &hostDir, &exists) != DOS_OK || !exists)
      return std::make_unique<SingleSearch>(std::nullopt);
  }
  DIR* d = opendir(hostDir.empty() ? "." : hostDir.c_str());
  if (!d) return std::make_unique<SingleSearch>(std::nullopt);
  return std::make_unique<PosixSearch>(d, hostDir, namePart);
}

}  // namespace kestrix::host
