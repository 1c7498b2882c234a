#include "kestrix/uploads.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace kestrix {
namespace {

char Up(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool EndsWithNoCase(std::string_view text, std::string_view end) {
  if (text.size() < end.size()) return false;
  for (std::size_t i = 0; i < end.size(); ++i)
    if (Up(text[text.size() - end.size() + i]) != Up(end[i])) return false;
  return true;
}

// A character DOS takes in a name: letters, digits and the few punctuation
// marks its file system allows; the code page's upper half too.
bool DosNameChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x80) return true;
  if (std::isalnum(u)) return true;
  return std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
}

// A base name DOS (and Windows after it) opens as a device in any directory
// and with any extension: a tosser opening "AUX.PKT" opens the serial port.
// Windows takes COM and LPT with a superscript digit too, of which CP437
// has only the two (0xFD).
bool DeviceBase(std::string_view base) {
  static constexpr std::array<std::string_view, 7> kNamed = {"CON",    "PRN",    "AUX",    "NUL",
                                                             "CLOCK$", "CONIN$", "CONOUT$"};
  std::string upper;
  for (char c : base) upper += Up(c);
  for (std::string_view device : kNamed)
    if (upper == device) return true;
  if (upper.size() != 4 || (upper.compare(0, 3, "COM") != 0 && upper.compare(0, 3, "LPT") != 0))
    return false;
  const char n = upper[3];
  return (n >= '0' && n <= '9') || n == '\xFD';
}

std::uint32_t Le16(std::string_view b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}

// The words of a line, split at blanks and tabs.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

int DaysInMonth(int year, int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

// The date and time that begin an xferlog line ("Fri Dec 25 05:02:34 2026"),
// in seconds since 1970 by the server's own wall clock (the local time it
// writes), so that the difference of two is their distance; -1 when they
// cannot be read.
std::int64_t LineTime(const std::vector<std::string_view>& w) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  auto number = [](std::string_view digits, int low, int high) {
    if (digits.empty() || digits.size() > 4) return -1;
    int n = 0;
    for (char c : digits) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
      n = n * 10 + (c - '0');
    }
    return n >= low && n <= high ? n : -1;
  };
  int month = -1;
  for (std::size_t m = 0; m < kMonths.size(); ++m)
    if (w[1] == kMonths[m]) month = static_cast<int>(m) + 1;
  const std::string_view clock = w[3];
  if (month < 0 || clock.size() != 8 || clock[2] != ':' || clock[5] != ':') return -1;
  const int year = number(w[4], 1970, 9999);
  const int day = year < 0 ? -1 : number(w[2], 1, DaysInMonth(year, month));
  const int hour = number(clock.substr(0, 2), 0, 23), minute = number(clock.substr(3, 2), 0, 59),
            second = number(clock.substr(6, 2), 0, 60);
  if (day < 0 || year < 0 || hour < 0 || minute < 0 || second < 0) return -1;
  return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

}  // namespace

bool UploadTemporaryName(std::string_view name) {
  return name.empty() || name[0] == '.' || EndsWithNoCase(name, ".filepart") ||
         EndsWithNoCase(name, ".part");
}

DosName JudgeDosName(std::string_view name) {
  std::size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return DosName::Unusable;
  if (dot != std::string_view::npos && ext.empty()) return DosName::Unusable;
  for (char c : base)
    if (!DosNameChar(c)) return DosName::Unusable;
  for (char c : ext)
    if (!DosNameChar(c)) return DosName::Unusable;
  if (DeviceBase(base)) return DosName::Device;
  if (static_cast<unsigned char>(name[0]) == 0xE5) return DosName::Deleted;
  return DosName::Usable;
}

bool BundleName(std::string_view name) {
  static constexpr std::array<std::string_view, 7> kDays = {"SU", "MO", "TU", "WE",
                                                            "TH", "FR", "SA"};
  std::size_t dot = name.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot > 8 || name.size() != dot + 4) return false;
  std::string day{Up(name[dot + 1]), Up(name[dot + 2])};
  bool weekday = false;
  for (std::string_view d : kDays) weekday = weekday || d == day;
  return weekday && std::isalnum(static_cast<unsigned char>(name[dot + 3]));
}

Wholeness UploadWholeness(std::string_view name, std::int64_t size, std::string_view head,
                          std::string_view tail) {
  if (EndsWithNoCase(name, ".PKT")) {
    if (size < 58 + 2 || tail.size() < 2) return Wholeness::Cut;
    return tail[tail.size() - 2] == '\0' && tail[tail.size() - 1] == '\0' ? Wholeness::Whole
                                                                          : Wholeness::Cut;
  }
  if (BundleName(name) && head.substr(0, 4) == std::string_view("PK\x03\x04", 4)) {
    // The end record is 22 bytes and a comment of the length it gives; the
    // last record whose comment ends the file is the one.
    if (tail.size() < 22) return Wholeness::Cut;
    for (std::size_t at = tail.size() - 22 + 1; at-- > 0;) {
      if (tail.compare(at, 4, std::string_view("PK\x05\x06", 4)) != 0) continue;
      if (at + 22 + Le16(tail, at + 20) == tail.size()) return Wholeness::Whole;
    }
    return Wholeness::Cut;
  }
  return Wholeness::Unknown;
}

std::optional<TransferLogEntry> ParseTransferLogLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // current-time (five words) transfer-time remote-host file-size filename
  // transfer-type special-action direction access-mode username
  // service-name authentication-method authenticated-user-id
  // completion-status. The file name may hold blanks: it is what lies
  // between the first eight words and the last nine.
  std::vector<std::string_view> w = Words(line);
  if (w.size() < 18) return std::nullopt;
  const std::size_t last = w.size();
  std::string_view direction = w[last - 7], status = w[last - 1];
  if (direction.size() != 1 || std::string_view("iod").find(direction[0]) == std::string_view::npos)
    return std::nullopt;
  if (status.size() != 1 || (status[0] != 'c' && status[0] != 'i')) return std::nullopt;
  std::string_view type = w[last - 9], access = w[last - 6];
  if (type.size() != 1 || (type[0] != 'a' && type[0] != 'b')) return std::nullopt;
  if (access.size() != 1 || std::string_view("agr").find(access[0]) == std::string_view::npos)
    return std::nullopt;
  for (char c : w[7])
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  const char* from = w[8].data();
  const char* to = w[last - 10].data() + w[last - 10].size();
  TransferLogEntry e;
  e.path = ResolvedTransferLogPath(std::string_view(from, static_cast<std::size_t>(to - from)));
  e.direction = direction[0];
  e.status = status[0];
  e.user = std::string(w[last - 5]);
  e.when = LineTime(w);
  return e;
}

std::int64_t DaysFromCivil(std::int64_t year, int month, int day) {
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yoe = year - era * 400;
  const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::string ResolvedTransferLogPath(std::string_view path) {
  // Most paths are plain already: from "/", no "." or ".." or empty name.
  bool plain = !path.empty() && path[0] == '/' && (path.size() == 1 || path.back() != '/');
  for (std::size_t i = 0; plain && i < path.size(); ++i)
    if (path[i] == '/' && i + 1 < path.size())
      plain = path[i + 1] != '/' &&
              !(path[i + 1] == '.' &&
                (i + 2 == path.size() || path[i + 2] == '/' ||
                 (path[i + 2] == '.' && (i + 3 == path.size() || path[i + 3] == '/'))));
  if (plain) return std::string(path);
  std::vector<std::string_view> names;
  std::size_t i = 0;
  while (i < path.size()) {
    const std::size_t slash = std::min(path.find('/', i), path.size());
    const std::string_view name = path.substr(i, slash - i);
    i = slash + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (!names.empty()) names.pop_back();  // at the root it stays there
      continue;
    }
    names.push_back(name);
  }
  std::string resolved;
  for (std::string_view name : names) {
    resolved += '/';
    resolved += name;
  }
  return resolved.empty() ? "/" : resolved;
}

std::string_view TransferLogName(std::string_view path) {
  std::size_t cut = path.find_last_of('/');
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace kestrix
