// Console, clock and program path on POSIX.
#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <ctime>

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

class PosixConsole : public Console {
 public:
  PosixConsole() : terminal_(::isatty(STDOUT_FILENO) == 1) {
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
    if (utf8_) return WriteAll(STDOUT_FILENO, Cp437ToUtf8(cp437));
    return WriteAll(STDOUT_FILENO, cp437);
  }

  int EndLine() override { return WriteAll(STDOUT_FILENO, "\n"); }

  void Beep() override {
    // A bell in a log file or a pipe helps nobody.
    if (terminal_) WriteAll(STDOUT_FILENO, "\a");
  }

 private:
  bool terminal_;
  bool utf8_ = false;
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
  return std::make_unique<PosixConsole>();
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
