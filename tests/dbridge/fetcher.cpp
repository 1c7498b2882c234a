// Plays whoever takes files away from a directory that KESTRIX fills: a
// feed's FTP client fetching what is in its FTP outbound directory, or the
// tosser taking what was collected into the system's inbound. Every 1 to 10
// milliseconds (--min-ms, --max-ms: a random pause between two passes) it
// moves each file it finds under a real name (not a hidden one, which is a
// temporary of KESTRIX's) in each source directory into that source's
// destination directory, by rename, under a name no other file has:
// "TAG-SEQ-NAME", SEQ counted from 1 by this process. With --once it makes
// one pass and ends; otherwise it goes on until SIGTERM or SIGINT.
//
// With --log each move is a line of the log: "TIME DSTNAME", TIME in seconds
// since the epoch, so that a check can say when a file was taken.
//
//   dbridge_fetcher --move SRC=DST [--move SRC=DST ...] [--tag TAG]
//                   [--once] [--min-ms MS] [--max-ms MS] [--log FILE]
//                   [--seed N]
//
// Exit status 0; 2 when it could not do its work.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tool.h"

namespace {

using dbridge::Fail;
using dbridge::FailErrno;

double Now() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  dbridge::toolName = "dbridge_fetcher";
  std::vector<std::pair<std::string, std::string>> moves;
  std::string tag = "f", logPath;
  bool once = false;
  int minMs = 1, maxMs = 10;
  unsigned long seed = static_cast<unsigned long>(std::time(nullptr)) ^
                       static_cast<unsigned long>(getpid());
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--once") {
      once = true;
    } else if (a == "--move") {
      const std::string v = dbridge::Value(argc, argv, &i);
      const std::size_t eq = v.find('=');
      if (eq == std::string::npos || eq == 0 || eq + 1 == v.size())
        Fail("--move SRC=DST, not " + v);
      moves.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else if (a == "--tag") {
      tag = dbridge::Value(argc, argv, &i);
    } else if (a == "--log") {
      logPath = dbridge::Value(argc, argv, &i);
    } else if (a == "--min-ms") {
      minMs = static_cast<int>(dbridge::Number(argc, argv, &i));
    } else if (a == "--max-ms") {
      maxMs = static_cast<int>(dbridge::Number(argc, argv, &i));
    } else if (a == "--seed") {
      seed = static_cast<unsigned long>(dbridge::Number(argc, argv, &i));
    } else {
      Fail("unknown option " + a);
    }
  }
  if (moves.empty()) Fail("needs --move");
  if (tag.empty() || tag.find_first_of("-/") != std::string::npos)
    Fail("a tag without '-' or '/', not " + tag);
  if (maxMs < minMs) maxMs = minMs;
  signal(SIGTERM, dbridge::OnSignal);
  signal(SIGINT, dbridge::OnSignal);
  std::FILE* log = nullptr;
  if (!logPath.empty()) {
    log = std::fopen(logPath.c_str(), "a");
    if (!log) FailErrno("open", logPath);
    // A line a write: several fetchers append to one log.
    std::setvbuf(log, nullptr, _IOLBF, 0);
  }
  std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
  std::uniform_int_distribution<int> pause(minMs * 1000, maxMs * 1000);

  long seq = 0, moved = 0, passes = 0;
  while (!dbridge::stopRequested) {
    ++passes;
    for (const auto& [from, to] : moves) {
      DIR* d = opendir(from.c_str());
      if (!d) FailErrno("open directory", from);
      std::vector<std::string> names;
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
      closedir(d);
      for (const std::string& name : names) {
        const std::string source = from + "/" + name;
        struct stat st {};
        if (lstat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        for (;;) {
          const std::string taken = tag + "-" + std::to_string(++seq) + "-" + name;
          const std::string target = to + "/" + taken;
          if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            ++moved;
            if (log) std::fprintf(log, "%.6f %s\n", Now(), taken.c_str());
            break;
          }
          if (errno == EEXIST) continue;
          // Gone meanwhile (nobody else takes them), or no destination.
          if (errno == ENOENT && lstat(source.c_str(), &st) != 0) break;
          FailErrno("rename", source);
        }
      }
    }
    if (once) break;
    std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
  }
  if (log && std::fclose(log) != 0) FailErrno("close", logPath);
  if (!once) std::printf("fetcher %s: %ld files taken in %ld passes\n", tag.c_str(), moved, passes);
  return 0;
}
