/*
 * Turns a list of journal entries into text and back, so that a journal cut short or altered is
 * told from a whole one. EncodeJournal writes a header, one line of blank-separated words for each
 * entry, and an END line with the entry count and a CRC-32 of all that precedes it. DecodeJournal
 * takes the same steps backwards and gives either the whole list or nothing. The Put and Get
 * helpers are pairs and must change together. AsideDirectoriesOf stands apart: it picks
 * directories out of single lines without asking whether the journal is whole.
 */
#include "kestrix/journal.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "host/dos_text.h"

namespace kestrix {
namespace {

// Compared whole, line end included, so a journal with another number here is refused before any
// entry is read.
constexpr std::string_view kHeader = "KESTRIX JOURNAL 3\r\n";
constexpr std::string_view kHex = "0123456789ABCDEF";

// A field never holds a blank, a control character, "%" or a byte beyond
// ASCII as it is; those are written %XX. "-" stands for an empty field, so
// a field that is "-" itself is written %2D.
void PutField(std::string& out, std::string_view field) {
  if (field.empty()) {
    out += '-';
    return;
  }
  if (field == "-") {
    out += "%2D";
    return;
  }
  for (char ch : field) {
    // Unsigned, so that a byte such as 0xE1 counts as beyond ASCII and gives the digits E and 1:
    // "%E1". A blank becomes "%20" and "%" itself "%25".
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F || c == '%') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
}

// Lower-case digits give -1, as PutField writes upper case only.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes PutField. Bytes that PutField would have escaped are refused when they stand bare, and so
// is an empty text, since an empty field is written "-".
bool GetField(std::string_view text, std::string* field) {
  field->clear();
  if (text == "-") return true;
  if (text.empty()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c <= 0x20 || c >= 0x7F) return false;
    if (c != '%') {
      field->push_back(text[i]);
      continue;
    }
    // Both digits must lie within the text: in "A%4" the "%" is at 1, and 1 + 2 reaches the size
    // of 3.
    if (i + 2 >= text.size()) return false;
    int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return false;
    field->push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

// The whole text must be the number: "12x" stops short of the end, and a value too large for T
// gives an error, so both are refused.
template <typename T>
bool GetNumber(std::string_view text, T* value) {
  if (text.empty()) return false;
  auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return err == std::errc() && end == text.data() + text.size();
}

void PutStamp(std::string& out, const std::optional<FileStamp>& stamp) {
  if (!stamp) {
    out += '-';
    return;
  }
  out += std::to_string(stamp->size) + ',' + std::to_string(stamp->version) + ',' +
         std::to_string(stamp->device) + ',' + std::to_string(stamp->inode);
}

bool GetStamp(std::string_view text, std::optional<FileStamp>* stamp) {
  stamp->reset();
  if (text == "-") return true;
  std::array<std::string_view, 4> parts;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::size_t comma = text.find(',');
    // A comma must follow each part but the last: "1,2,3" fails at the third part, "1,2,3,4,5" at
    // the fourth.
    if ((comma == std::string_view::npos) != (i == parts.size() - 1)) return false;
    parts[i] = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  FileStamp s;
  if (!GetNumber(parts[0], &s.size) || !GetNumber(parts[1], &s.version) ||
      !GetNumber(parts[2], &s.device) || !GetNumber(parts[3], &s.inode))
    return false;
  *stamp = s;
  return true;
}

bool KnownKind(char c) {
  using K = JournalEntry::Kind;
  // The cast can give a value that is none of the enumerators; it matches no case and is refused
  // below. A new kind needs its case here and in WellFormed, or its journals cannot be read back.
  switch (static_cast<K>(c)) {
    case K::Publish:
    case K::PublishOver:
    case K::TakeAside:
    case K::TakeAsideQueue:
    case K::Rewrite:
    case K::Replace:
    case K::Remove:
    case K::MarkSent:
    case K::Kill:
      return true;
  }
  return false;
}

void PutAfter(std::string& out, const std::vector<std::size_t>& after) {
  if (after.empty()) {
    out += '-';
    return;
  }
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(after[i]);
  }
}

bool GetAfter(std::string_view text, std::vector<std::size_t>* after) {
  after->clear();
  if (text == "-") return true;
  for (;;) {
    std::size_t comma = text.find(',');
    std::size_t n = 0;
    // An empty piece is no number, so "3," and "3,,5" are refused.
    if (!GetNumber(text.substr(0, comma), &n)) return false;
    after->push_back(n);
    if (comma == std::string_view::npos) return true;
    text = text.substr(comma + 1);
  }
}

// Which fields an entry of each kind must have, at its place `index`: what
// it waits for are publications that come before it, each named once.
bool WellFormed(const JournalEntry& e, std::size_t index) {
  if (e.path.empty()) return false;
  for (std::size_t i = 0; i < e.after.size(); ++i) {
    // Numbers must be below the entry's own place and strictly rising, which rules out cycles and
    // duplicates: entry 2 may have "0,1", but not "1,0", "1,1" or "2".
    if (e.after[i] >= index) return false;
    if (i > 0 && e.after[i] <= e.after[i - 1]) return false;
  }
  using K = JournalEntry::Kind;
  const bool copied = e.kind == K::Publish || e.kind == K::PublishOver;
  // Only the two publishing kinds may have a source.
  if (!copied && (!e.source.empty() || e.sourceStamp)) return false;
  switch (e.kind) {
    case K::Publish:
    case K::PublishOver:
      // The last test holds when source and sourceStamp are both there or both absent; one without
      // the other is refused.
      return !e.temp.empty() && e.stamp.has_value() && e.source.empty() != e.sourceStamp.has_value();
    case K::TakeAside:
    case K::TakeAsideQueue:
    case K::Rewrite:
    case K::Remove:
      return !e.temp.empty() && e.stamp.has_value();
    case K::Replace:
      return !e.temp.empty();
    case K::MarkSent:
    case K::Kill:
      return e.temp.empty() && e.stamp.has_value();
  }
  return false;
}

// Keeps leading zeros, so 0x1A2B gives "00001A2B"; DecodeJournal compares these eight characters
// as text.
std::string Hex8(std::uint32_t n) {
  std::string s(8, '0');
  for (int i = 7; i >= 0; --i, n >>= 4) s[static_cast<std::size_t>(i)] = kHex[n & 0xF];
  return s;
}

}  // namespace

// The common reflected CRC-32, taken a byte at a time through a table built on the first call.
// Empty input gives 0.
std::uint32_t Crc32(std::string_view bytes) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (char ch : bytes) crc = table[(crc ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// Entries are not checked here: one that WellFormed refuses is written all the same, and
// DecodeJournal then refuses the whole journal.
std::string EncodeJournal(const std::vector<JournalEntry>& entries) {
  std::string out(kHeader);
  for (const JournalEntry& e : entries) {
    out += static_cast<char>(e.kind);
    out += ' ';
    PutField(out, e.path);
    out += ' ';
    PutField(out, e.temp);
    out += ' ';
    PutStamp(out, e.stamp);
    out += ' ';
    PutAfter(out, e.after);
    out += ' ';
    PutField(out, e.source);
    out += ' ';
    PutStamp(out, e.sourceStamp);
    out += "\r\n";
  }
  // The CRC is taken before this line is appended, so it covers the header and the entries but not
  // the END line.
  out += "END " + std::to_string(entries.size()) + " " + Hex8(Crc32(out)) + "\r\n";
  return out;
}

std::optional<std::vector<JournalEntry>> DecodeJournal(std::string_view bytes) {
  if (bytes.substr(0, kHeader.size()) != kHeader) return std::nullopt;
  std::vector<JournalEntry> entries;
  std::size_t at = kHeader.size();
  for (;;) {
    std::size_t end = bytes.find("\r\n", at);
    // A journal cut off before its END line is complete ends here, even if the cut falls exactly
    // between two entries.
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = bytes.substr(at, end - at);
    std::size_t next = end + 2;
    // No entry can be taken for this line, as an entry has a blank for its second character.
    if (line.substr(0, 4) == "END ") {
      // The last line: nothing may follow it.
      if (next != bytes.size()) return std::nullopt;
      std::string_view rest = line.substr(4);
      std::size_t blank = rest.find(' ');
      if (blank == std::string_view::npos) return std::nullopt;
      std::size_t count = 0;
      if (!GetNumber(rest.substr(0, blank), &count) || count != entries.size()) return std::nullopt;
      // Here at is still the start of the END line, so the same bytes are summed as in
      // EncodeJournal.
      if (rest.substr(blank + 1) != Hex8(Crc32(bytes.substr(0, at)))) return std::nullopt;
      return entries;
    }
    // "K path temp stamp after source sourcestamp"
    if (line.size() < 2 || !KnownKind(line[0]) || line[1] != ' ') return std::nullopt;
    std::array<std::string_view, 6> words;
    std::string_view rest = line.substr(2);
    for (std::size_t i = 0; i < words.size(); ++i) {
      std::size_t blank = rest.find(' ');
      // Exactly five blanks must part the six words. That works because no field holds a bare
      // blank and an empty one is written "-".
      if ((blank == std::string_view::npos) != (i == words.size() - 1)) return std::nullopt;
      words[i] = rest.substr(0, blank);
      rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    }
    JournalEntry e;
    e.kind = static_cast<JournalEntry::Kind>(line[0]);
    if (!GetField(words[0], &e.path) || !GetField(words[1], &e.temp) ||
        !GetStamp(words[2], &e.stamp) || !GetAfter(words[3], &e.after) ||
        !GetField(words[4], &e.source) || !GetStamp(words[5], &e.sourceStamp) ||
        !WellFormed(e, entries.size()))
      return std::nullopt;
    entries.push_back(std::move(e));
    at = next;
  }
}

// Needs no header, END line or CRC, so it also finds directories in bytes that DecodeJournal
// refuses. Lines it cannot use are skipped, and each directory is given once, in the order first
// met.
std::vector<std::string> AsideDirectoriesOf(std::string_view bytes) {
  std::vector<std::string> dirs;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t end = bytes.find('\n', at);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(at, end - at);
    at = end + 1;
    if (line.size() < 3 || line[1] != ' ') continue;
    const auto kind = static_cast<JournalEntry::Kind>(line[0]);
    if (kind != JournalEntry::Kind::TakeAside && kind != JournalEntry::Kind::TakeAsideQueue)
      continue;
    std::string_view rest = line.substr(2);
    const std::size_t first = rest.find(' ');
    if (first == std::string_view::npos) continue;
    // Steps over the path; the next word is temp, whose parent is the directory wanted.
    rest = rest.substr(first + 1);
    std::string temp;
    if (!GetField(rest.substr(0, rest.find(' ')), &temp) || temp.empty()) continue;
    std::string dir = host::DosParent(temp);
    if (dir == ".") continue;
    // Drops a closing backslash, but not from a root: "C:\" and "\" stay as they are.
    if (dir.size() > 1 && dir.back() == '\\' && dir[dir.size() - 2] != ':') dir.pop_back();
    if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end())
      dirs.push_back(std::move(dir));
  }
  return dirs;
}

}  // namespace kestrix
