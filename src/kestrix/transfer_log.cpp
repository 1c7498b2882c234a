#include "kestrix/transfer_log.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "host/dos_text.h"
#include "kestrix/log.h"
#include "kestrix/own_files.h"
#include "kestrix/uploads.h"
#include "toolkit/files.h"
#include "toolkit/strings.h"

namespace kestrix {
namespace {

constexpr std::int64_t kSecond = 1000000000;
constexpr std::int64_t kDay = 86400 * kSecond;
constexpr std::int64_t kDaySeconds = 86400;

constexpr const char* kKeptTitle = "KESTRIX transfer log 4";
// The user of an entry kept in the first form, which named none.
constexpr const char* kAnyUser = "*";
// Rotated files read on at most; the oldest is given up beyond.
constexpr std::size_t kMostFiles = 16;
// The bytes of a file's beginning that tell it from another of its number.
constexpr std::int64_t kHeadBytes = 256;

// A time kept by form 3, which counted every month 32 days, every minute
// 61 seconds (months from 0), as seconds of the calendar; -1 stays.
std::int64_t FromForm3(std::int64_t when) {
  if (when < 0) return -1;
  const std::int64_t second = when % 61, minute = when / 61 % 60, hour = when / 61 / 60 % 24;
  const std::int64_t rest = when / 61 / 60 / 24;
  const int day = static_cast<int>(rest % 32), month = static_cast<int>(rest / 32 % 12);
  const std::int64_t year = rest / 32 / 12;
  if (year < 1970 || day < 1) return -1;
  const std::int64_t days = DaysFromCivil(year, month + 1, 1) + day - 1;
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

// Whether a compressed rotated file: its bytes are no lines to read.
bool Compressed(const std::string& upperName) {
  for (const char* end : {".GZ", ".BZ2", ".XZ", ".ZST", ".Z", ".LZ4", ".LZMA", ".ZIP"}) {
    const std::size_t n = std::char_traits<char>::length(end);
    if (upperName.size() > n && upperName.compare(upperName.size() - n, n, end) == 0) return true;
  }
  return false;
}

}  // namespace

TransferLog::TransferLog(Run& run)
    : run_(run), keep_(OwnFilePath(run, OwnFile::TransferLogPosition)) {}

void TransferLog::Update() {
  LoadKept();
  now_ = run_.host.clock.UnixNs();
  host::FileSystem& fs = run_.host.fs;
  host::ScopedFile log(fs);
  host::EntryInfo info;
  int err = fs.Open(run_.TransferLogPath, host::OpenMode::Read, &log.handle);
  if (!err) err = fs.Info(log.handle, &info);
  if (err) return Unreadable(err);
  // Oldest first: the rotated files found again, then the log.
  std::vector<Position> files;
  std::vector<Gained> gained;
  FindRotated(info, &files, &gained);
  Position current{info.device, info.inode, 0};
  for (const Position& p : kept_)
    if (p.device == info.device && p.inode == info.inode)
      current = Resume(log.handle, info, p);  // cut back, or another file of its number
  gained.emplace_back();
  err = ReadOn(log.handle, info.size, &current, &gained.back());
  log.Close();
  if (err) return Unreadable(err);
  files.push_back(current);
  changed_ = changed_ || files != kept_;
  kept_ = std::move(files);
  Merge(gained);
  usable_ = true;
}

bool TransferLog::Incomplete(const std::string& dir, const std::string& name,
                             const std::string& login) const {
  if (!usable_) return false;
  bool incomplete = false;
  for (const auto& [key, entry] : latest_)
    if (entry.status == 'i' && (login.empty() || key.first.empty() || key.first == login) &&
        TransferLogNames(key.second, dir, name)) {
      asked_.insert(key);
      incomplete = true;
    }
  return incomplete;
}

void TransferLog::Save() {
  // An incomplete entry thirty days old that held back no upload this run
  // is let go: its file is gone (or was never one of a feed's).
  for (auto it = latest_.begin(); it != latest_.end();) {
    const bool old = it->second.status == 'i' && it->second.when >= 0 && !asked_.count(it->first) &&
                     newest_ - it->second.when > 30 * kDaySeconds;
    it = old ? latest_.erase(it) : std::next(it);
    changed_ = changed_ || old;
  }
  if (!usable_ || !changed_ || run_.TestMode) return;
  // The positions last: a file cut short then keeps no position without
  // the entries read up to it, and without any it is as none.
  std::string text = std::string(kKeptTitle) + "\nT " + std::to_string(now_) + "\n";
  for (const auto& [key, entry] : latest_)
    text += std::string("E ") + entry.status + " " + std::to_string(entry.when) + " " +
            (key.first.empty() ? std::string(kAnyUser) : key.first) + " " + key.second + "\n";
  for (const Position& p : kept_)
    text += "F " + std::to_string(p.device) + " " + std::to_string(p.inode) + " " +
            std::to_string(p.offset) +
            (p.headKnown ? " " + std::to_string(p.head) : std::string()) + "\n";
  if (ReplaceFile(run_.host.fs, keep_, text) != COPY_OK)
    Detail(run_, "Can't keep the transfer log's position in " + keep_ + ".");
}

// The hash of the file's first min(offset, kHeadBytes) bytes.
int TransferLog::Head(host::FileHandle file, std::int64_t offset, std::uint64_t* head) {
  std::string bytes;
  if (int err = ReadAt(run_.host.fs, file, 0,
                       static_cast<std::size_t>(std::min(offset, kHeadBytes)), &bytes))
    return err;
  std::uint64_t h = 14695981039346656037ull;
  for (char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  *head = h;
  return host::DOS_OK;
}

// Where to go on reading the file `info` opened as `file`, kept as `p`:
// from the top when it is shorter, or begins otherwise, than it did.
TransferLog::Position TransferLog::Resume(host::FileHandle file, const host::EntryInfo& info,
                                          const Position& p) {
  Position at = p;
  std::uint64_t head = 0;
  if (info.size < p.offset ||
      (p.headKnown && (Head(file, p.offset, &head) != host::DOS_OK || head != p.head)))
    at = Position{info.device, info.inode, 0};
  return at;
}

// Reads on from `at` and notes how the file begins.
int TransferLog::ReadOn(host::FileHandle file, std::int64_t size, Position* at, Gained* gained) {
  if (int err = ReadFrom(file, size, &at->offset, gained)) return err;
  at->headKnown = Head(file, at->offset, &at->head) == host::DOS_OK;
  return host::DOS_OK;
}

// What the log said when it was last read still holds, and it is read
// again from where it was left next run, as of the time it was last read:
// a file it was rotated to since then is still looked for.
void TransferLog::Unreadable(int err) {
  Report(run_, "Warning: Can't read the transfer log " + run_.TransferLogPath + " (error " +
                   Int_to_Str(err) + "); what it said when last read still holds.");
  run_.Warnings = true;
  changed_ = false;
  usable_ = true;
  now_ = readAt_;
}

void TransferLog::LoadKept() {
  host::FileSystem& fs = run_.host.fs;
  host::ScopedFile f(fs);
  if (fs.Open(keep_, host::OpenMode::Read, &f.handle) != host::DOS_OK) return;
  std::string text;
  std::int64_t length = 0;
  if (fs.Length(f.handle, &length) || length > (std::int64_t{1} << 24) ||
      ReadAt(fs, f.handle, 0, static_cast<std::size_t>(length), &text))
    return;
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') {
      lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  // Earlier forms: one file's position, then the paths (1); the files'
  // positions, then "I user path" (2), without the entries' times.
  const int form = lines.empty()                          ? 0
                   : lines[0] == "KESTRIX transfer log 1" ? 1
                   : lines[0] == "KESTRIX transfer log 2" ? 2
                   : lines[0] == "KESTRIX transfer log 3" ? 3
                   : lines[0] == kKeptTitle               ? 4
                                                          : 0;
  if (form == 0) return;
  std::vector<Position> files;
  std::map<Key, Entry> latest;
  std::int64_t readAt = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    std::string_view kind = form == 1 ? (i == 1 ? "F " : "I ") : line.substr(0, 2);
    if (form > 1) line.remove_prefix(kind.size());
    if (kind == "T ") {
      long long at = 0;
      if (std::sscanf(std::string(line).c_str(), "%lld", &at) != 1) return;
      readAt = at;
      continue;
    }
    if (kind == "F ") {
      unsigned long long device = 0, inode = 0, head = 0;
      long long offset = 0;
      const int got = std::sscanf(std::string(line).c_str(), "%llu %llu %lld %llu", &device, &inode,
                                  &offset, &head);
      if (got < 3 || offset < 0) return;
      files.push_back({device, inode, offset, head, got == 4});
      continue;
    }
    Entry entry{'i', -1};
    if (kind == "E ") {
      long long when = 0;
      char status = 0;
      int used = 0;
      if (std::sscanf(std::string(line).c_str(), "%c %lld %n", &status, &when, &used) != 2 ||
          used <= 0 || (status != 'c' && status != 'i'))
        return;
      entry = {status, form == 3 ? FromForm3(when) : when};
      line.remove_prefix(static_cast<std::size_t>(used));
    } else if (kind != "I ") {
      return;
    }
    std::string user;
    if (form > 1) {
      const std::size_t blank = line.find(' ');
      if (blank == std::string_view::npos) return;
      user = std::string(line.substr(0, blank));
      line.remove_prefix(blank + 1);
      if (user == kAnyUser) user.clear();
    }
    // Paths kept by earlier forms were not resolved.
    latest[{std::move(user), ResolvedTransferLogPath(line)}] = entry;
  }
  if (files.empty()) return;
  kept_ = std::move(files);
  latest_ = std::move(latest);
  readAt_ = readAt;
  for (const auto& [key, entry] : latest_) newest_ = std::max(newest_, entry.when);
}

// The rotated files kept from earlier runs that are found again among
// the files of the log's directory whose names begin with its own, in
// the order they were kept, each read on from where it was left. With
// nothing kept (the first run, or KESTRIX.XFL lost), every rotated file is
// read from its top. A compressed one is passed over: its bytes are no
// lines, and this program has no decompressor.
void TransferLog::FindRotated(const host::EntryInfo& log, std::vector<Position>* files,
                              std::vector<Gained>* gained) {
  const bool nothingKept = kept_.empty();
  if (!nothingKept && readAt_ == 0 &&
      std::none_of(kept_.begin(), kept_.end(), [&](const Position& p) {
        return p.device != log.device || p.inode != log.inode;
      }))
    return;
  host::FileSystem& fs = run_.host.fs;
  const std::string& path = run_.TransferLogPath;
  std::size_t end = path.size();
  while (end > 0 && !host::IsDosSeparator(path[end - 1]) && path[end - 1] != ':') --end;
  const std::string dir = path.substr(0, end);
  const std::string base = Upper(path.substr(end));
  std::vector<std::string> paths;
  auto search = fs.Find(dir + "*.*");
  host::DirEntry e;
  while (search->Next(&e))
    if (!e.directory && e.name.size() > base.size() &&
        Upper(e.name).compare(0, base.size(), base) == 0 && !Compressed(Upper(e.name)))
      paths.push_back(dir + e.name);
  search.reset();
  // Each file's identity; one that cannot be opened is said, and no kept
  // file is taken for gone while it may be that one.
  std::vector<Rotated> found;
  bool unreadable = false;
  for (const std::string& one : paths) {
    host::ScopedFile f(fs);
    Rotated r{one, {}};
    int err = fs.Open(r.path, host::OpenMode::Read, &f.handle);
    if (!err) err = fs.Info(f.handle, &r.info);
    if (err == host::DOS_FILE_NOT_FOUND || err == host::DOS_PATH_NOT_FOUND) continue;
    if (err) {
      CantReadRotated(r.path, err);
      unreadable = true;
      continue;
    }
    if (r.info.device != log.device || r.info.inode != log.inode) found.push_back(std::move(r));
  }
  if (nothingKept) return ReadAllRotated(paths, found, files, gained);
  const std::int64_t now = run_.host.clock.UnixNs();
  std::size_t rotated = 0;
  for (std::size_t k = kept_.size(); k-- > 0;)
    if (kept_[k].device != log.device || kept_[k].inode != log.inode) ++rotated;
  bool gone = false;
  for (const Position& p : kept_) {
    if (p.device == log.device && p.inode == log.inode) continue;
    // The oldest beyond the most that are read on are given up.
    if (rotated-- > kMostFiles) continue;
    auto it = std::find_if(found.begin(), found.end(), [&](const Rotated& r) {
      return r.info.device == p.device && r.info.inode == p.inode;
    });
    if (it == found.end()) {
      if (unreadable) files->push_back(p);  // perhaps the one not opened
      // What the log gained after the last read went with it. (A file
      // already read on as rotated gains only a late session's line.)
      gone = gone || (!unreadable && &p == &kept_.back());
      continue;
    }
    Position at;
    host::EntryInfo info;
    if (int err = ReadRotated(paths, it->path, p, &info, &at, gained)) {
      CantReadRotated(it->path, err);
      files->push_back(p);  // tried again next time
      continue;
    }
    if (at.offset < info.size || now - info.mtimeNs < kDay) files->push_back(at);
  }
  // The last run's log rotated on again before this run (compressed, or
  // deleted) took the lines written to it since that read: a completion
  // among them is never read, and its upload waits.
  if (gone) {
    Report(run_, "Warning: A file the transfer log " + path +
                     " was rotated to is gone (compressed or deleted); its lines since the last "
                     "run are not read, and an upload they completed waits.");
    run_.Warnings = true;
  }
  // A file the log became and was rotated away from between two runs
  // (the runs slow, the rotations quick) was never seen as the log: one
  // written to since the last run read is read from its top.
  if (readAt_ == 0) return;
  for (const Rotated& r : found) {
    auto known = [&](const Position& p) {
      return p.device == r.info.device && p.inode == r.info.inode;
    };
    if (r.info.mtimeNs < readAt_ - kSecond || std::any_of(kept_.begin(), kept_.end(), known) ||
        std::any_of(files->begin(), files->end(), known))
      continue;
    const Position top{r.info.device, r.info.inode, 0};
    Position at;
    host::EntryInfo info;
    if (int err = ReadRotated(paths, r.path, top, &info, &at, gained)) {
      CantReadRotated(r.path, err);
      at = top;  // read from its top next time
    }
    files->push_back(at);
  }
}

// With nothing kept: the rotated files `found`, the newest kMostFiles by
// their times, each read from its top, oldest first; each is read on in
// later runs until it has stood a day.
void TransferLog::ReadAllRotated(const std::vector<std::string>& paths, std::vector<Rotated>& found,
                                 std::vector<Position>* files, std::vector<Gained>* gained) {
  const std::int64_t now = run_.host.clock.UnixNs();
  std::stable_sort(found.begin(), found.end(), [](const Rotated& a, const Rotated& b) {
    return a.info.mtimeNs < b.info.mtimeNs;
  });
  if (found.size() > kMostFiles)
    found.erase(found.begin(), found.end() - static_cast<std::ptrdiff_t>(kMostFiles));
  for (const Rotated& r : found) {
    const Position top{r.info.device, r.info.inode, 0};
    Position at;
    host::EntryInfo info;
    if (int err = ReadRotated(paths, r.path, top, &info, &at, gained)) {
      CantReadRotated(r.path, err);
      files->push_back(top);  // read from its top next time
      continue;
    }
    if (at.offset < info.size || now - info.mtimeNs < kDay) files->push_back(at);
  }
}

// Reads on from `p` the file of `p`, looked for first at `hint`, then, if
// it was renamed since it was seen there (the log rotated on meanwhile),
// under every other path of `paths`; each read from the handle whose
// identity was checked. *at where it now stands, *info what it is;
// DOS_FILE_NOT_FOUND when it is none of them.
int TransferLog::ReadRotated(const std::vector<std::string>& paths, const std::string& hint,
                             const Position& p, host::EntryInfo* info, Position* at,
                             std::vector<Gained>* gained) {
  host::FileSystem& fs = run_.host.fs;
  int err = host::DOS_OK;
  auto readIfItIs = [&](const std::string& path) {
    host::ScopedFile f(fs);
    if (fs.Open(path, host::OpenMode::Read, &f.handle) || fs.Info(f.handle, info) ||
        info->device != p.device || info->inode != p.inode)
      return false;
    *at = Resume(f.handle, *info, p);
    gained->emplace_back();
    if ((err = ReadOn(f.handle, info->size, at, &gained->back()))) gained->pop_back();
    return true;
  };
  if (readIfItIs(hint)) return err;
  for (const std::string& path : paths)
    if (path != hint && readIfItIs(path)) return err;
  return host::DOS_FILE_NOT_FOUND;
}

// A rotated file gone (or renamed over) since the directory was read is
// read next run where it is found; one that cannot be read is said.
void TransferLog::CantReadRotated(const std::string& path, int err) {
  if (err == host::DOS_FILE_NOT_FOUND || err == host::DOS_PATH_NOT_FOUND) return;
  Report(run_, "Warning: Can't read the transfer log's rotated file " + path + " (error " +
                   Int_to_Str(err) + "); it is read again next run.");
  run_.Warnings = true;
}

// Reads whole lines from *offset up to `size`, moving *offset past them.
int TransferLog::ReadFrom(host::FileHandle file, std::int64_t size, std::int64_t* offset,
                          Gained* gained) {
  constexpr std::size_t kChunk = 1 << 20;
  std::string carry;
  while (*offset + static_cast<std::int64_t>(carry.size()) < size) {
    const std::int64_t at = *offset + static_cast<std::int64_t>(carry.size());
    std::string chunk;
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::int64_t>(size - at, static_cast<std::int64_t>(kChunk)));
    if (int err = ReadAt(run_.host.fs, file, at, want, &chunk)) return err;
    if (chunk.empty()) break;
    carry += chunk;
    std::size_t start = 0;
    for (std::size_t nl = carry.find('\n'); nl != std::string::npos; nl = carry.find('\n', start)) {
      Take(std::string_view(carry).substr(start, nl - start), gained);
      start = nl + 1;
    }
    *offset += static_cast<std::int64_t>(start);
    carry.erase(0, start);
    // A "line" this long is none: it is passed over, not waited for.
    if (carry.size() > kChunk) {
      *offset += static_cast<std::int64_t>(carry.size());
      carry.clear();
    }
  }
  return host::DOS_OK;
}

void TransferLog::Take(std::string_view line, Gained* gained) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::optional<TransferLogEntry> entry = ParseTransferLogLine(line);
  if (!entry) return;
  // A file's lines stay in their order whatever their times say.
  gained->when = std::max(gained->when, entry->when);
  if (entry->direction == 'i')
    gained->byKey[{entry->user, entry->path}] = {entry->status, gained->when};
}

// What the files gained, taken in the order of the lines' times. Of one
// second in two files the order is not known; the complete entry counts
// as the later then: a transfer cut off and taken up again at once (by a
// session that began on the other side of a rotation) is common, one
// that completed and is sent again, and cut off, within that second is
// not (and a .PKT or bundle cut so still waits for its end).
void TransferLog::Merge(const std::vector<Gained>& gained) {
  std::map<Key, Entry> latest;
  for (const Gained& file : gained)
    for (const auto& [key, entry] : file.byKey) {
      auto [it, added] = latest.emplace(key, entry);
      if (!added &&
          (entry.when > it->second.when || (entry.when == it->second.when && entry.status == 'c')))
        it->second = entry;
    }
  // Against what earlier runs read: a session that began before a
  // rotation may write its line into the old file after a later line
  // of the new one was read, so an entry counts only if it is not older
  // than the one kept.
  std::int64_t newest = -1;
  for (const auto& [key, entry] : latest) {
    newest = std::max(newest, entry.when);
    auto kept = latest_.find(key);
    if (kept != latest_.end() && (entry.when < kept->second.when ||
                                  (entry.when == kept->second.when && kept->second.status == 'c')))
      continue;
    latest_[key] = entry;
    if (entry.status == 'c') latest_.erase({std::string(), key.second});  // kept with no user
    changed_ = true;
  }
  // A complete entry a day older than the newest is let go: no line of
  // another file can come so late.
  for (auto it = latest_.begin(); it != latest_.end();) {
    const bool old =
        it->second.status == 'c' && it->second.when >= 0 && newest - it->second.when > kDaySeconds;
    it = old ? latest_.erase(it) : std::next(it);
    changed_ = changed_ || old;
  }
  newest_ = std::max(newest_, newest);
}

bool TransferLogNames(std::string_view logPath, std::string_view dosDir, std::string_view name) {
  std::vector<std::string> logged = PathNames(logPath);
  if (logged.empty() || logged.back() != Upper(name)) return false;
  logged.pop_back();
  const std::vector<std::string> dir = PathNames(dosDir);
  const std::size_t n = std::min(logged.size(), dir.size());
  return std::equal(logged.end() - static_cast<std::ptrdiff_t>(n), logged.end(),
                    dir.end() - static_cast<std::ptrdiff_t>(n));
}

}  // namespace kestrix
