#include "kestrix/log.h"

#include <algorithm>

#include "host/io_error.h"
#include "kestrix/batch.h"
#include "misc/datetime.h"
#include "misc/misc.h"
#include "toolkit/strings.h"

namespace kestrix {
namespace {

using host::Check;
using host::FileSystem;
using host::OpenMode;
using host::ScopedFile;

// Opens the log to add to it, giving -1 if it is not there. A DOS end-of-file
// mark in its last 128 bytes, and whatever follows it, is cut away first, so
// that new lines do not hide behind it.
std::int64_t OpenForAppend(Run& run, ScopedFile& file) {
  FileSystem& fs = run.host.fs;
  const std::string& name = run.LogFName;
  int err = fs.Open(name, OpenMode::ReadWrite, &file.handle);
  if (err == host::DOS_FILE_NOT_FOUND) return -1;
  Check(err, "append", name);
  std::int64_t length = 0;
  Check(fs.Length(file.handle, &length), "append", name);
  std::int64_t tail = std::min<std::int64_t>(length, 128);
  if (tail > 0) {
    char buffer[128];
    std::size_t got = 0;
    Check(fs.Seek(file.handle, length - tail), "read", name);
    Check(fs.Read(file.handle, buffer, static_cast<std::size_t>(tail), &got), "read", name);
    const char* mark = std::find(buffer, buffer + got, '\x1A');
    if (mark != buffer + got) {
      length -= tail - (mark - buffer);
      Check(fs.Truncate(file.handle, length), "write", name);
    }
  }
  Check(fs.Seek(file.handle, length), "append", name);
  return length;
}

// A log line: the date and time, two blanks, the text, 255 characters at most.
std::string Stamped(Run& run, std::string_view text) {
  std::string line = DateTimeStamp(run.host.clock);
  line += "  ";
  line += text;
  return Cut255(std::move(line));
}

// The lines that start a new log file: its title between two rules, then an
// empty line.
std::string HeaderBytes(Run& run) {
  const std::string rule(37, '\xC4');
  const std::string title = std::string(PrgName) + " v" + std::string(Version) + " system log file";
  std::string bytes;
  for (const std::string* text : {&rule, &title, &rule}) bytes += Stamped(run, *text) + "\r\n";
  return bytes + "\r\n";
}

void WriteLogBytes(Run& run, std::string_view text) {
  ScopedFile file(run.host.fs);
  std::int64_t length = OpenForAppend(run, file);
  std::string bytes;
  if (length < 0) {
    // The log was moved away while the run went on, as log rotation does:
    // a new one starts, header first, and none of this run's lines is lost.
    Check(run.host.fs.Open(run.LogFName, OpenMode::Create, &file.handle), "create", run.LogFName);
    length = 0;
    bytes = HeaderBytes(run);
  }
  bytes += text;
  std::size_t put = 0;
  Check(run.host.fs.Write(file.handle, bytes.data(), bytes.size(), &put), "write", run.LogFName);
  if (put < bytes.size()) {
    // The part of the line that fitted goes again, so that the next run
    // does not carry on from a broken line.
    run.host.fs.Truncate(file.handle, length);
    throw host::IoError{host::DOS_DISK_WRITE_ERROR, "write " + run.LogFName};
  }
  Check(file.Close(), "close", run.LogFName);
}

}  // namespace

std::string Printable(std::string_view outside) {
  std::string out;
  out.reserve(outside.size());
  for (char c : outside) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7F && u != 0xFF && c != '<') {
      out += c;
      continue;
    }
    out += '<';
    out += "0123456789ABCDEF"[u >> 4];
    out += "0123456789ABCDEF"[u & 15];
    out += '>';
  }
  return out;
}

int LinePriority(std::string_view text) {
  const std::string upper = Upper(text);
  auto starts = [&](std::string_view word) { return upper.rfind(word, 0) == 0; };
  auto ends = [&](std::string_view words) {
    return upper.size() >= words.size() &&
           upper.compare(upper.size() - words.size(), words.size(), words) == 0;
  };
  if (starts("ERROR") || starts("RUNTIME ERROR") || starts("TERMINATING") ||
      ends(" FILE IS MISSING!"))
    return kError;
  if (starts("WARNING") || starts("UNABLE TO ") || upper.find("ERROR") != std::string::npos)
    return kWarning;
  return kInfo;
}

void Outlog(Run& run, char /*style*/, char /*entryType*/, std::string_view s) {
  // Every report uses style "D" with a blank entry type: the one layout.
  std::string line = Stamped(run, s);
  if (run.LogFName.empty()) {
    Show(run, line, LinePriority(s));
    return;
  }
  if (run.Holding) {
    run.Held.push_back({true, true, std::move(line), run.HoldAbout});
    return;
  }
  WriteLogBytes(run, line + "\r\n");
}

void ReleaseHeld(Run& run) {
  run.Holding = false;
  std::vector<Run::HeldLine> held;
  held.swap(run.Held);
  // The log's lines go in one write: one open of the log for the batch
  // instead of one a line, and still only whole lines in it.
  std::string lines;
  for (const Run::HeldLine& h : held)
    if (h.log) lines += h.text + "\r\n";
  if (!lines.empty()) WriteLogBytes(run, lines);
  for (const Run::HeldLine& h : held) {
    if (h.log) continue;
    ShowPart(run, h.text, h.priority);
    if (h.endsLine) ShowEnd(run);
  }
}

void OpenLog(Run& run) {
  if (run.LogFName.empty()) return;  // standard output: always there, no header
  FileSystem& fs = run.host.fs;
  const std::string& name = run.LogFName;
  ScopedFile file(fs);
  int err = fs.Open(name, OpenMode::ReadWrite, &file.handle);
  if (err == host::DOS_OK) {
    Check(file.Close(), "close", name);
    return;
  }
  // Only a log that is not there is made anew: one that exists but cannot be
  // opened must not be truncated to an empty file.
  if (err != host::DOS_FILE_NOT_FOUND && err != host::DOS_PATH_NOT_FOUND)
    Check(err, "append", name);
  Check(fs.Open(name, OpenMode::Create, &file.handle), "create", name);
  Check(file.Close(), "close", name);
  WriteLogBytes(run, HeaderBytes(run));
}

void Report(Run& run, std::string_view s) {
  Log(run, s);
  Show(run, s);
}

void Report(Run& run, std::string_view first, std::string_view second) {
  Log(run, first);
  Log(run, second);
  const int priority = LinePriority(first);
  Show(run, first, priority);
  Show(run, second, std::min(priority, LinePriority(second)));
}

void Detail(Run& run, std::string_view s) {
  if (run.LogDebug) Log(run, s);
  if (run.Debug) Show(run, s);
}

void StopRun(Run& run, const std::vector<std::string>& lines, int errorlevel) {
  // What was handed off so far goes out, and its lines come before these.
  if (run.batch) run.batch->Commit();
  Show(run, "");
  for (const std::string& line : lines) Log(run, line);
  Log(run, "Exiting with errorlevel = " + Int_to_Str(errorlevel));
  for (const std::string& line : lines) Show(run, line, kError);
  Terminate(errorlevel);
}

}  // namespace kestrix
