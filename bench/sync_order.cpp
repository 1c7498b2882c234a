// Measures what the syncs of a durable export cost in each order that keeps
// its promise (a copy is on disk under its real name before its source is
// deleted), and with no syncs at all as the floor that the disk sets.
//
//   kestrix_sync_order DIR [FILES [BYTES [ROUNDS]]]
//
// Each round copies FILES files of BYTES bytes from DIR/src to DIR/out; the
// figure is the median over the rounds, in microseconds per file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::perror(what.c_str());
  std::exit(1);
}

std::string Name(const std::string& dir, const char* prefix, int i) {
  return dir + "/" + prefix + std::to_string(i);
}

void WriteSource(const std::string& path, std::size_t bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail(path);
  std::vector<char> data(bytes, 'k');
  if (::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) Fail(path);
  ::close(fd);
}

// Copies src to a hidden temporary beside dst; the descriptor stays open.
int CopyToTemp(const std::string& src, const std::string& temp) {
  static std::vector<char> buffer(64 << 10);
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  int out = ::open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (in < 0 || out < 0) Fail(src);
  for (;;) {
    ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0) Fail(src);
    if (got == 0) break;
    if (::write(out, buffer.data(), static_cast<std::size_t>(got)) != got) Fail(temp);
  }
  ::close(in);
  return out;
}

void SyncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) Fail(dir);
  ::close(fd);
}

enum class Order { PerFileFsync, PerFileFdatasync, OneDirSync, OneSyncfs, NoSync };

void Export(Order order, const std::string& src, const std::string& out, int files) {
  if (order == Order::OneSyncfs) {
    // Every copy written, one flush of the whole file system for all their
    // data, then the renames, one sync of the directory, and the deletions.
    std::vector<int> open;
    for (int i = 0; i < files; ++i) open.push_back(CopyToTemp(Name(src, "s", i), Name(out, ".t", i)));
    if (::syncfs(open.empty() ? 0 : open.front()) != 0) Fail("syncfs");
    for (int i = 0; i < files; ++i) {
      ::close(open[static_cast<std::size_t>(i)]);
      if (::rename(Name(out, ".t", i).c_str(), Name(out, "d", i).c_str()) != 0) Fail("rename");
    }
    SyncDir(out);
    for (int i = 0; i < files; ++i) ::unlink(Name(src, "s", i).c_str());
    return;
  }
  if (order == Order::OneDirSync) {
    // Every copy flushed and renamed, one sync of the directory for all of
    // them, and only then the sources deleted.
    for (int i = 0; i < files; ++i) {
      int fd = CopyToTemp(Name(src, "s", i), Name(out, ".t", i));
      if (::fsync(fd) != 0) Fail("fsync");
      ::close(fd);
      if (::rename(Name(out, ".t", i).c_str(), Name(out, "d", i).c_str()) != 0) Fail("rename");
    }
    SyncDir(out);
    for (int i = 0; i < files; ++i) ::unlink(Name(src, "s", i).c_str());
    return;
  }
  for (int i = 0; i < files; ++i) {
    int fd = CopyToTemp(Name(src, "s", i), Name(out, ".t", i));
    if (order == Order::PerFileFsync && ::fsync(fd) != 0) Fail("fsync");
    if (order == Order::PerFileFdatasync && ::fdatasync(fd) != 0) Fail("fdatasync");
    ::close(fd);
    if (::rename(Name(out, ".t", i).c_str(), Name(out, "d", i).c_str()) != 0) Fail("rename");
    if (order != Order::NoSync) SyncDir(out);
    ::unlink(Name(src, "s", i).c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kestrix_sync_order DIR [FILES [BYTES [ROUNDS]]]\n");
    return 1;
  }
  const std::string dir = argv[1];
  const int files = argc > 2 ? std::atoi(argv[2]) : 200;
  const std::size_t bytes = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 4000;
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 5;
  const std::string src = dir + "/src", out = dir + "/out";
  ::mkdir(dir.c_str(), 0755);
  ::mkdir(src.c_str(), 0755);
  ::mkdir(out.c_str(), 0755);

  struct Case {
    Order order;
    const char* what;
  } cases[] = {
      {Order::PerFileFsync, "each file: fsync, rename, fsync dir, delete source"},
      {Order::PerFileFdatasync, "each file: fdatasync, rename, fsync dir, delete source"},
      {Order::OneDirSync, "each file fsync + rename; one fsync dir; then delete sources"},
      {Order::OneSyncfs, "all files written; one syncfs; renames; one fsync dir; deletes"},
      {Order::NoSync, "no syncs at all (not durable; the floor)"},
  };
  std::vector<std::vector<double>> times(std::size(cases));
  // The cases take turns round by round, so that a slow spell of the disk
  // falls on all of them alike.
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t c = 0; c < std::size(cases); ++c) {
      for (int i = 0; i < files; ++i) {
        WriteSource(Name(src, "s", i), bytes);
        ::unlink(Name(out, "d", i).c_str());
      }
      ::sync();
      auto t0 = std::chrono::steady_clock::now();
      Export(cases[c].order, src, out, files);
      auto t1 = std::chrono::steady_clock::now();
      times[c].push_back(std::chrono::duration<double, std::micro>(t1 - t0).count() / files);
    }
  }
  for (int i = 0; i < files; ++i) ::unlink(Name(out, "d", i).c_str());
  for (std::size_t c = 0; c < std::size(cases); ++c) {
    std::sort(times[c].begin(), times[c].end());
    std::printf("%8.0f us/file  %s\n", times[c][times[c].size() / 2], cases[c].what);
  }
  return 0;
}
