// The physical floor of a durable, exactly-once hand-off: the work of a
// plan.txt from kestrix_generate done as one group commit, with the fewest
// system calls and barriers that keep the promise (no copy is lost and no
// source removed before its copy is on disk under its name).
//
//   kestrix_floor [--fsync] PLAN
//
//   1. every copy written to a hidden temporary .NAME.tmp beside its target,
//      through one 128 KiB buffer, with no sync of its own;
//   2. a barrier; all renames to the real names;
//   3. a barrier; the deletes, kills and marks (bit 3 of byte 186 of a
//      stored message: sent);
//   4. a barrier.
//
// A barrier is one syncfs per file system written to, each on a descriptor
// opened before the first write, so that it reports any write-back error
// since. With --fsync it is instead an fsync of exactly each file and
// directory written since the previous barrier: the form for systems
// without syncfs. There is no journal and no recovery: this is what the
// disk costs, not a program to trust with mail.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const std::string& what, int error = errno) {
  std::fprintf(stderr, "kestrix_floor: %s: %s\n", what.c_str(), std::strerror(error));
  std::exit(1);
}

[[noreturn]] void Usage() {
  std::fprintf(stderr, "usage: kestrix_floor [--fsync] PLAN\n");
  std::exit(2);
}

struct Dir {
  std::string path;
  int fd = -1;
  bool renamed = false;   // a rename landed here since the last barrier
  bool unlinked = false;  // a file was removed here
};

struct Copy {
  std::string src, temp, name;
  std::size_t dir = 0;
  int fd = -1;  // kept open for --fsync while descriptors allow
};

struct Removal {
  std::string name;
  std::size_t dir = 0;
};

struct Mark {
  std::string path;
  int fd = -1;
};

class Floor {
 public:
  explicit Floor(bool fsyncEach) : fsyncEach_(fsyncEach) {
    // Descriptors kept for --fsync's barriers; a file beyond the limit is
    // opened again at the barrier instead.
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0) {
      lim.rlim_cur = lim.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &lim);
      ::getrlimit(RLIMIT_NOFILE, &lim);
      keepable_ = lim.rlim_cur > 64 ? static_cast<long>(lim.rlim_cur) - 64 : 0;
    }
  }

  void Read(const char* planPath) {
    std::ifstream plan(planPath);
    if (!plan) Fail(planPath);
    std::string line;
    while (std::getline(plan, line)) {
      if (line.empty()) continue;
      std::vector<std::string> f;
      for (std::size_t at = 0;;) {
        std::size_t tab = line.find('\t', at);
        f.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) break;
        at = tab + 1;
      }
      if (f[0] == "copy" && f.size() == 3) {
        auto [dir, name] = Split(f[2]);
        copies_.push_back({f[1], "." + name + ".tmp", name, OpenDir(dir)});
      } else if ((f[0] == "delete" || f[0] == "kill") && f.size() == 2) {
        auto [dir, name] = Split(f[1]);
        removals_.push_back({name, OpenDir(dir)});
      } else if (f[0] == "mark" && f.size() == 2) {
        OpenDir(Split(f[1]).first);
        marks_.push_back({f[1]});
      } else {
        Fail(std::string(planPath) + ": a line that is no step: " + line, EINVAL);
      }
    }
    if (plan.bad()) Fail(planPath);
  }

  void Run() {
    std::vector<char> buffer(128 << 10);
    for (Copy& c : copies_) CopyToTemp(c, buffer);
    Barrier(1);
    for (Copy& c : copies_) {
      Dir& d = dirs_[c.dir];
      if (::renameat(d.fd, c.temp.c_str(), d.fd, c.name.c_str()) != 0) Fail(d.path + "/" + c.name);
      d.renamed = true;
    }
    Barrier(2);
    for (const Removal& r : removals_) {
      Dir& d = dirs_[r.dir];
      if (::unlinkat(d.fd, r.name.c_str(), 0) != 0) Fail(d.path + "/" + r.name);
      d.unlinked = true;
    }
    for (Mark& m : marks_) MarkSent(m);
    Barrier(3);
  }

 private:
  static std::pair<std::string, std::string> Split(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
  }

  // Every directory is opened while the plan is read, before any write, and
  // the first one on each file system stands for it at the barriers.
  std::size_t OpenDir(const std::string& path) {
    auto found = dirIndex_.find(path);
    if (found != dirIndex_.end()) return found->second;
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) Fail(path);
    struct stat st {};
    if (::fstat(fd, &st) != 0) Fail(path);
    if (!fileSystems_.count(st.st_dev)) fileSystems_[st.st_dev] = fd;
    dirs_.push_back({path, fd});
    dirIndex_[path] = dirs_.size() - 1;
    ++kept_;
    return dirs_.size() - 1;
  }

  bool Keep(int fd) {
    if (!fsyncEach_ || kept_ >= keepable_) {
      ::close(fd);
      return false;
    }
    ++kept_;
    return true;
  }

  void CopyToTemp(Copy& c, std::vector<char>& buffer) {
    Dir& d = dirs_[c.dir];
    int in = ::open(c.src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) Fail(c.src);
    int out = ::openat(d.fd, c.temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) Fail(d.path + "/" + c.temp);
    for (;;) {
      ssize_t got = ::read(in, buffer.data(), buffer.size());
      if (got < 0) {
        if (errno == EINTR) continue;
        Fail(c.src);
      }
      if (got == 0) break;
      for (ssize_t put = 0; put < got;) {
        ssize_t n = ::write(out, buffer.data() + put, static_cast<std::size_t>(got - put));
        if (n < 0) {
          if (errno == EINTR) continue;
          Fail(d.path + "/" + c.temp);
        }
        put += n;
      }
    }
    ::close(in);
    if (Keep(out)) c.fd = out;
  }

  void MarkSent(Mark& m) {
    int fd = ::open(m.path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) Fail(m.path);
    unsigned char attr = 0;
    if (::pread(fd, &attr, 1, 186) != 1) Fail(m.path + ": no attribute byte", EIO);
    attr = static_cast<unsigned char>(attr | 0x08);
    if (::pwrite(fd, &attr, 1, 186) != 1) Fail(m.path);
    if (Keep(fd)) m.fd = fd;
  }

  static void FsyncFd(int fd, const std::string& what) {
    if (::fsync(fd) != 0) Fail("fsync " + what);
  }

  // An fsync of a file whose descriptor was not kept.
  static void FsyncPath(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail(path);
    FsyncFd(fd, path);
    ::close(fd);
  }

  void Barrier(int stage) {
    if (!fsyncEach_) {
      for (const auto& [dev, fd] : fileSystems_)
        if (::syncfs(fd) != 0) Fail("syncfs " + std::to_string(dev));
      return;
    }
    if (stage == 1) {
      for (Copy& c : copies_) {
        if (c.fd >= 0) {
          FsyncFd(c.fd, c.temp);
          ::close(c.fd);
          c.fd = -1;
          --kept_;
        } else {
          FsyncPath(dirs_[c.dir].path + "/" + c.temp);
        }
      }
    } else if (stage == 2) {
      for (Dir& d : dirs_)
        if (d.renamed) FsyncFd(d.fd, d.path);
    } else {
      for (Mark& m : marks_) {
        if (m.fd >= 0) {
          FsyncFd(m.fd, m.path);
          ::close(m.fd);
          m.fd = -1;
          --kept_;
        } else {
          FsyncPath(m.path);
        }
      }
      for (Dir& d : dirs_)
        if (d.unlinked) FsyncFd(d.fd, d.path);
    }
  }

  bool fsyncEach_;
  long keepable_ = 0, kept_ = 0;
  std::vector<Dir> dirs_;
  std::map<std::string, std::size_t> dirIndex_;
  std::map<dev_t, int> fileSystems_;
  std::vector<Copy> copies_;
  std::vector<Removal> removals_;
  std::vector<Mark> marks_;
};

}  // namespace

int main(int argc, char** argv) {
  bool fsyncEach = false;
  const char* plan = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--fsync") == 0) fsyncEach = true;
    else if (argv[i][0] == '-' || plan) Usage();
    else plan = argv[i];
  }
  if (!plan) Usage();
  Floor floor(fsyncEach);
  floor.Read(plan);
  floor.Run();
  return 0;
}
