// Console, clock and program path on POSIX.
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "host/cp437.h"
#include "host/disk.h"

namespace kestrix::host {
namespace {

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t w = ::write(fd, bytes.data(), bytes.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      return DOS_DISK_WRITE_ERROR;
    }
    bytes.remove_prefix(static_cast<std::size_t>(w));
  }
  return DOS_OK;
}

// Whether systemd connected `fd` to the journal: JOURNAL_STREAM names the
// device and inode of the stream it gave, which a redirection in between
// (a script's "> file") no longer is.
bool ToJournal(int fd, const char* journalStream) {
  if (journalStream == nullptr) return false;
  unsigned long long device = 0, inode = 0;
  char end = 0;
  if (std::sscanf(journalStream, "%llu:%llu%c", &device, &inode, &end) != 2) return false;
  struct stat st;
  return ::fstat(fd, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

class PosixConsole : public Console {
 public:
  PosixConsole(int fd, const char* journalStream)
      : fd_(fd), terminal_(::isatty(fd) == 1), journal_(ToJournal(fd, journalStream)) {
    // The locale's character type says what the reader of this output
    // takes text to be: a terminal, and as much a log collector (journald),
    // cron's mail or a pager behind a pipe. Under a UTF-8 locale the CP437
    // text is translated, on a terminal or not; under C, POSIX or another
    // locale the bytes go as they are, as the DOS program wrote them.
    std::setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    utf8_ = codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  }

  int Write(std::string_view cp437) override {
    std::string bytes;
    // Every line the journal reads starts with its priority, the rest's
    // too: a line's own text that starts with "<" is then never taken
    // for one.
    if (journal_ && lineStart_ && !cp437.empty()) bytes = "<" + std::to_string(level_) + ">";
    if (!cp437.empty()) lineStart_ = false;
    if (utf8_)
      bytes += Cp437ToUtf8(cp437);
    else
      bytes += cp437;
    return WriteAll(fd_, bytes);
  }

  int EndLine() override {
    lineStart_ = true;
    level_ = kInfo;
    return WriteAll(fd_, "\n");
  }

  void Beep() override {
    // A bell in a log file or a pipe helps nobody.
    if (terminal_) WriteAll(fd_, "\a");
  }

  void Priority(int level) override {
    if (lineStart_) level_ = level;
  }

 private:
  static constexpr int kInfo = 6;
  int fd_;
  bool terminal_;
  bool journal_;
  bool utf8_ = false;
  bool lineStart_ = true;
  int level_ = kInfo;
};

class PosixClock : public Clock {
 public:
  void Sleep(int milliseconds) override {
    struct timespec ts {
      milliseconds / 1000, (milliseconds % 1000) * 1000000L
    };
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }
  DateTime Now() override {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm local;
    localtime_r(&ts.tv_sec, &local);
    DateTime d;
    d.year = local.tm_year + 1900;
    d.month = local.tm_mon + 1;
    d.day = local.tm_mday;
    d.weekday = local.tm_wday;
    d.hour = local.tm_hour;
    d.minute = local.tm_min;
    d.second = local.tm_sec > 59 ? 59 : local.tm_sec;
    d.hundredths = static_cast<int>(ts.tv_nsec / 10000000);
    return d;
  }
};

}  // namespace

std::unique_ptr<Console> MakeConsole() {
  return MakeConsole(STDOUT_FILENO, std::getenv("JOURNAL_STREAM"));
}

std::unique_ptr<Console> MakeConsole(int fd, const char* journalStream) {
  return std::make_unique<PosixConsole>(fd, journalStream);
}

std::unique_ptr<Clock> MakeClock() {
  return std::make_unique<PosixClock>();
}

std::string ProgramPath() {
  char buffer[4096];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::string();
  return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace kestrix::host
