// Console, clock and program path on Windows.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <string>
#include <string_view>

#include "host/cp437.h"
#include "host/disk.h"

namespace kestrix::host {
namespace {

// WriteConsoleW runs out of buffer on older consoles when handed too much at
// once; lines are short anyway.
constexpr std::size_t kConsoleChunk = 8192;

class WindowsConsole : public Console {
 public:
  WindowsConsole() : out_(GetStdHandle(STD_OUTPUT_HANDLE)) {
    DWORD mode = 0;
    console_ = out_ != nullptr && out_ != INVALID_HANDLE_VALUE && GetConsoleMode(out_, &mode);
  }

  int Write(std::string_view cp437) override {
    // A console shows text through the wide API whatever its code page; a
    // file or a pipe gets the bytes as the program wrote them.
    if (console_) return WriteWide(Cp437ToUtf16(cp437));
    return WriteBytes(cp437);
  }

  int EndLine() override { return console_ ? WriteWide(u"\r\n") : WriteBytes("\r\n"); }

  void Beep() override {
    // Tones for someone at the console, not for a log file or a pipe.
    if (!console_) return;
    ::Beep(800, 150);
    ::Beep(600, 100);
  }

 private:
  int WriteWide(std::u16string_view text) {
    std::wstring wide(text.begin(), text.end());
    std::wstring_view rest = wide;
    while (!rest.empty()) {
      DWORD n = static_cast<DWORD>(rest.size() < kConsoleChunk ? rest.size() : kConsoleChunk);
      DWORD written = 0;
      if (!WriteConsoleW(out_, rest.data(), n, &written, nullptr) || written == 0)
        return DOS_DISK_WRITE_ERROR;
      rest.remove_prefix(written);
    }
    return DOS_OK;
  }

  int WriteBytes(std::string_view bytes) {
    while (!bytes.empty()) {
      DWORD n = static_cast<DWORD>(bytes.size() < (1u << 30) ? bytes.size() : (1u << 30));
      DWORD written = 0;
      if (!WriteFile(out_, bytes.data(), n, &written, nullptr) || written == 0)
        return DOS_DISK_WRITE_ERROR;
      bytes.remove_prefix(written);
    }
    return DOS_OK;
  }

  HANDLE out_;
  bool console_ = false;
};

class WindowsClock : public Clock {
 public:
  void Sleep(int milliseconds) override { ::Sleep(static_cast<DWORD>(milliseconds)); }
  DateTime Now() override {
    SYSTEMTIME t;
    GetLocalTime(&t);
    DateTime d;
    d.year = t.wYear;
    d.month = t.wMonth;
    d.day = t.wDay;
    d.weekday = t.wDayOfWeek;
    d.hour = t.wHour;
    d.minute = t.wMinute;
    d.second = t.wSecond;
    d.hundredths = t.wMilliseconds / 10;
    return d;
  }
};

}  // namespace

std::unique_ptr<Console> MakeConsole() {
  return std::make_unique<WindowsConsole>();
}

std::unique_ptr<Clock> MakeClock() {
  return std::make_unique<WindowsClock>();
}

std::string ProgramPath() {
  // The buffer grows until the whole path fits; Windows paths stop at 32767.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return std::string();
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    if (path.size() >= 32768) return std::string();
    path.resize(path.size() * 2);
  }
  // Started through a long-path name, the program sees "\\?\C:\..."; the
  // drive letter must come first for the program's own directory to be found.
  std::wstring_view view = path;
  if (view.size() >= 6 && view.substr(0, 4) == L"\\\\?\\" && view[5] == L':') view.remove_prefix(4);
  return Utf16ToCp437(
      std::u16string_view(reinterpret_cast<const char16_t*>(view.data()), view.size()));
}

}  // namespace kestrix::host
