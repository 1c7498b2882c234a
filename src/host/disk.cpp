// The DOS layer: how DOS path text, names in any case, refusals and wildcard
// listings work, the same over every host. What only the operating system
// can do is asked of the NativeDisk.
#include "host/disk.h"

#include <algorithm>
#include <utility>

#include "host/dos_text.h"
#include "host/single_search.h"
#include "host/wildcard.h"

namespace kestrix::host {
namespace {

// A directory's host path from the text its names follow: without the
// separators at the end, but a root ("/", "C:\") stays whole.
std::string StripSeparators(std::string text, char sep) {
  while (text.size() > 1 && text.back() == sep && text[text.size() - 2] != ':') text.pop_back();
  return text;
}

// A wildcard search over one host directory's listing.
class Search : public DirSearch {
 public:
  Search(std::unique_ptr<HostListing> listing, std::string pattern)
      : listing_(std::move(listing)), pattern_(std::move(pattern)) {}

  bool Next(DirEntry* entry) override {
    if (!listing_) return false;
    std::string name;
    while (listing_->Next(&name)) {
      if (name == "." || name == "..") continue;
      if (!DosMatch(pattern_, name)) continue;
      entry->name = Map(name, Upper);
      entry->directory = listing_->Directory();
      return true;
    }
    listing_.reset();  // let go of the directory as soon as it is read
    return false;
  }

 private:
  std::unique_ptr<HostListing> listing_;
  std::string pattern_;
};

std::unique_ptr<DirSearch> Nothing() {
  return std::make_unique<SingleSearch>(std::nullopt);
}

// DOS path text of the directory a path is or lies in, ending at a
// separator (or at the drive, or empty for the current directory).
std::string DirectoryPart(const std::string& path, bool directory) {
  if (!directory) return path.substr(0, DosDirectoryEnd(path));
  if (path.empty() || DosDirectoryEnd(path) == path.size()) return path;
  return path + '\\';
}

// How much of directory text `a` lies above or at `b` too: the longest
// beginning the two share, name by name, in any case and either separator.
std::size_t CommonDirectory(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() &&
         (Upper(a[i]) == Upper(b[i]) || (IsDosSeparator(a[i]) && IsDosSeparator(b[i]))))
    ++i;
  return DosDirectoryEnd(a.substr(0, i));
}

// What names a failed flush of one whole file system: the one path it held
// there, or the directory all of them lie in. Paths from several starts
// (drives mapped onto one file system) give that directory for each.
std::string FailedWhole(const std::vector<std::pair<const std::string*, bool>>& paths) {
  if (paths.size() == 1) return *paths.front().first;
  std::vector<std::pair<std::string, std::string>> common;  // start: directory, in the order met
  for (const auto& [path, directory] : paths) {
    std::string dir = DirectoryPart(*path, directory);
    const std::string start = UpperText(SplitDosNames(dir).start);
    auto same =
        std::find_if(common.begin(), common.end(), [&](const auto& c) { return c.first == start; });
    if (same == common.end())
      common.emplace_back(start, std::move(dir));
    else
      same->second.resize(CommonDirectory(same->second, dir));
  }
  std::string named;
  for (const auto& [start, dir] : common)
    named += (named.empty() ? "" : " and ") + (dir.empty() ? std::string(".") : dir);
  return named;
}

}  // namespace

bool NativeDisk::FlushesWhole(const std::string&, std::uint64_t*) {
  return false;
}

int NativeDisk::OpenWhole(const std::string&, FileHandle* file) {
  *file = FileHandle{};
  return DOS_ACCESS_DENIED;
}

int NativeDisk::FlushWhole(FileHandle) {
  return DOS_DISK_WRITE_ERROR;
}

int NativeDisk::OpenUnnamed(const std::string&, std::uint64_t, FileHandle* file) {
  *file = FileHandle{};
  return DOS_ACCESS_DENIED;
}

int NativeDisk::Examine(const std::string& path, Examined* examined) {
  *examined = Examined{};
  EntryKind kind;
  bool full = false;
  if (!ProbeInfo(path, &kind, &examined->info, &full)) return DOS_FILE_NOT_FOUND;
  examined->link = kind.link;
  if (kind.link) return DOS_OK;
  if (!full) {
    if (int err = Stat(path, &examined->info)) return err;
  }
  examined->regular = !examined->info.directory;
  return DOS_OK;
}

int NativeDisk::RenameNew(const std::string& from, const std::string& to) {
  EntryKind kind;
  return Probe(to, false, &kind) ? DOS_FILE_EXISTS : Rename(from, to);
}

int NativeDisk::OpenAlone(const std::string& path, FileHandle* file, bool* proven) {
  *proven = false;
  return Open(path, OpenMode::Read, file);
}

bool NativeDisk::Deletable(const std::string&, bool* there) {
  *there = false;
  return true;
}

int NativeDisk::LinkUnnamed(FileHandle, const std::string&) {
  return DOS_ACCESS_DENIED;
}

int NativeDisk::CopyData(FileHandle, FileHandle, std::int64_t, Copied* copied) {
  *copied = Copied{};
  return DOS_OK;
}

bool NativeDisk::ProbeInfo(const std::string& path, EntryKind* kind, EntryInfo* info, bool* full) {
  *full = false;
  if (!Probe(path, false, kind)) return false;
  *full = !kind->link && Stat(path, info) == DOS_OK;
  return true;
}

bool NativeDisk::KeptNames(const std::string&, std::string_view, std::vector<std::string>*,
                           LookupStats&) {
  return false;
}

bool NativeDisk::FindIgnoringCase(const std::string& dir, std::string_view name,
                                  std::string* stored, LookupStats& stats) {
  ++stats.scans;
  std::unique_ptr<HostListing> listing = List(dir);
  if (!listing) return false;
  std::string entry;
  while (listing->Next(&entry)) {
    if (SameIgnoringCase(entry, name)) {
      *stored = std::move(entry);
      return true;
    }
  }
  return false;
}

bool NativeDisk::StoredName(const std::string&, std::string*) { return false; }

// DOS path text taken apart: where it starts on the host, and its names.
struct DiskFileSystem::Split {
  std::string prefix;  // the text a name in the starting directory follows
  std::string itself;  // the starting directory's own host path
  std::vector<std::string_view> parts;
};

// Where DOS path text led on the host.
struct DiskFileSystem::Resolved {
  std::string host;
  std::string name;  // the last name, as it stands in host
  bool exists = false;
  bool known = false;     // kind holds what a probe of host told
  bool followed = false;  // ... with links followed
  EntryKind kind;
  bool dirThere = false;  // not there, in a directory known to be there
  bool full = false;      // info holds what a stat of host told, with kind
  EntryInfo info;
};

DiskFileSystem::DiskFileSystem(DriveMap drives)
    : DiskFileSystem(MakeNativeDisk(), std::move(drives)) {}

DiskFileSystem::DiskFileSystem(std::unique_ptr<NativeDisk> disk, DriveMap drives)
    : owned_(std::move(disk)), disk_(*owned_), drives_(std::move(drives)) {}

DiskFileSystem::DiskFileSystem(NativeDisk& disk, DriveMap drives)
    : disk_(disk), drives_(std::move(drives)) {}

DiskFileSystem::~DiskFileSystem() {
  for (const auto& [device, file] : whole_) disk_.Close(file);
}

int DiskFileSystem::PrepareFlush(const std::string& directory) {
  Resolved r;
  if (Resolve(directory, &r) != DOS_OK || !r.exists) return DOS_OK;  // flushed one by one
  std::uint64_t device = 0;
  if (!disk_.FlushesWhole(r.host, &device)) return DOS_OK;
  if (!whole_.count(device)) {
    FileHandle file;
    if (disk_.OpenWhole(r.host, &file) != DOS_OK) return DOS_OK;
    whole_[device] = file;
  }
  // What is later flushed in this directory needs no look-up to be placed,
  // nor what is made in it without a name.
  prepared_[DosKey(directory)] = {device, std::move(r.host)};
  return DOS_OK;
}

int DiskFileSystem::CreateUnnamed(const std::string& path, FileHandle* file) {
  *file = FileHandle{};
  const std::string directory = DosParent(path);
  auto prepared = prepared_.find(DosKey(directory));
  if (prepared == prepared_.end()) return DOS_ACCESS_DENIED;
  // Made in the directory as it was prepared; one that has gone since
  // makes nothing, and the caller names a temporary file instead.
  return disk_.OpenUnnamed(prepared->second.host, prepared->second.device, file);
}

int DiskFileSystem::LinkUnnamed(FileHandle file, const std::string& path) {
  Resolved r;
  if (int err = Resolve(path, &r)) return err;
  if (r.exists) return DOS_ACCESS_DENIED;
  return disk_.LinkUnnamed(file, r.host);
}

int DiskFileSystem::Flush(const std::vector<std::string>& files,
                          const std::vector<std::string>& directories, std::string* failed) {
  // Whatever lies on a file system prepared for it goes with that file
  // system's one flush; the rest is flushed one by one.
  std::vector<std::string> singleFiles, singleDirs;
  // By device: the paths on it (whether each is a directory), for a failure.
  std::unordered_map<std::uint64_t, std::vector<std::pair<const std::string*, bool>>> wholes;
  auto place = [&](const std::string& path, bool directory, std::vector<std::string>* single) {
    for (const std::string& dir : {path, path.substr(0, DosDirectoryEnd(path))}) {
      auto known = prepared_.find(DosKey(dir));
      if (known != prepared_.end()) {
        wholes[known->second.device].emplace_back(&path, directory);
        return;
      }
    }
    Resolved r;
    EntryInfo info;
    if (Resolve(path, &r) == DOS_OK && r.exists && disk_.Stat(r.host, &info) == DOS_OK &&
        whole_.count(info.device)) {
      wholes[info.device].emplace_back(&path, directory);
      return;
    }
    single->push_back(path);
  };
  for (const std::string& f : files) place(f, false, &singleFiles);
  for (const std::string& d : directories) place(d, true, &singleDirs);
  if (!singleFiles.empty() || !singleDirs.empty()) {
    flushes_.single += singleFiles.size() + singleDirs.size();
    if (int err = FileSystem::Flush(singleFiles, singleDirs, failed)) return err;
  }
  for (const auto& [device, paths] : wholes) {
    ++flushes_.whole;
    if (int err = disk_.FlushWhole(whole_.at(device))) {
      // One flush for everything there: no one path of it is to blame.
      *failed = FailedWhole(paths);
      return err;
    }
  }
  return DOS_OK;
}

std::string DiskFileSystem::DirText(const std::string& prefix) const {
  return prefix.empty() ? "." : StripSeparators(prefix, disk_.Separator());
}

int DiskFileSystem::SplitPath(std::string_view dos, Split* out) const {
  const char sep = disk_.Separator();
  std::string_view rest = dos;
  bool mapped = false;
  if (rest.size() >= 2 && rest[1] == ':' && IsLetter(rest[0])) {
    std::optional<std::string> root = drives_ ? drives_(Upper(rest[0])) : std::nullopt;
    if (root && !root->empty()) {
      std::string dir = *root;
      for (char& c : dir)
        if (c == '/') c = sep;
      rest.remove_prefix(2);
      out->prefix = dir.back() == sep ? dir : dir + sep;
      // "X:" and "X:\" name the mapped directory itself; "X:DB" (from the
      // drive's current directory, which a mapped drive does not have) is
      // taken from its root.
      out->itself = rest.empty() ? dir : StripSeparators(out->prefix, sep);
      mapped = true;
    } else if (!disk_.NativeDrives()) {
      return DOS_PATH_NOT_FOUND;
    }
  }
  if (!mapped) {
    std::size_t used = 0;
    out->prefix = disk_.Root(rest, &used);
    rest.remove_prefix(used);
    out->itself = DirText(out->prefix);
  }
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && IsDosSeparator(rest[i])) ++i;
    std::size_t j = i;
    while (j < rest.size() && !IsDosSeparator(rest[j])) ++j;
    if (j > i) out->parts.push_back(rest.substr(i, j - i));
    i = j;
  }
  return DOS_OK;
}

bool DiskFileSystem::KindOf(const Resolved& entry, bool follow, EntryKind* kind) {
  // What a probe without following told holds for both ways unless it was a link.
  if (entry.known && (entry.followed == follow || (!entry.followed && !entry.kind.link))) {
    *kind = entry.kind;
    return true;
  }
  return disk_.Probe(entry.host, follow, kind);
}

// The forms of a name a look-up asks for, in the order it asks them.
struct DiskFileSystem::Forms {
  std::string candidates[3];  // as written, in capitals, in small letters
  int order[3];
  int first;

  Forms(std::string_view name, const std::unordered_map<std::string, int>& style,
        const std::string& prefix)
      : candidates{std::string(name), Map(name, Upper), Map(name, Lower)} {
    // The form that found the directory's last name is asked first: a
    // netmail directory of a DOS emulator holds its thousands of names in
    // small letters, each then found with one probe instead of two. A name
    // written in mixed case is meant as written and asked so first.
    const bool mixed = candidates[0] != candidates[1] && candidates[0] != candidates[2];
    auto known = style.find(prefix);
    first = mixed || known == style.end() ? 0 : known->second;
    order[0] = first;
    order[1] = first == 0 ? 1 : 0;
    order[2] = first == 2 ? 1 : 2;
  }

  // Of the names a directory keeps that differ only in case, the one the
  // probes would have found: the first form asked that is there, else the
  // first kept. *form is the form, or -1.
  std::size_t Pick(const std::vector<std::string>& kept, int* form) const {
    for (int i : order) {
      auto at = std::find(kept.begin(), kept.end(), candidates[i]);
      if (at == kept.end()) continue;
      *form = i;
      return static_cast<std::size_t>(at - kept.begin());
    }
    *form = -1;
    return 0;
  }
};

bool DiskFileSystem::FindComponent(const std::string& prefix, std::string_view name,
                                   Resolved* found) {
  Forms forms(name, style_, prefix);
  std::string* candidates = forms.candidates;
  const int first = forms.first;
  const int* order = forms.order;
  std::vector<std::string> kept;
  if (name != "." && name != ".." && disk_.KeptNames(DirText(prefix), name, &kept, stats_)) {
    // The host keeps the directory's names: nothing to probe.
    if (kept.empty()) {
      found->dirThere = true;
      return false;
    }
    int form = -1;
    const std::size_t pick = forms.Pick(kept, &form);
    if (form >= 0 && form != first) style_[prefix] = form;
    found->host = prefix + kept[pick];
    found->name = std::move(kept[pick]);
    found->exists = true;
    found->known = false;
    return true;
  }
  for (int k = 0; k < 3; ++k) {
    const int i = order[k];
    bool tried = false;
    for (int j = 0; j < k; ++j) tried = tried || candidates[order[j]] == candidates[i];
    if (tried) continue;
    std::string host = prefix + candidates[i];
    if (host == missing_) continue;
    ++stats_.probes;
    if (disk_.ProbeInfo(host, &found->kind, &found->info, &found->full)) {
      found->host = std::move(host);
      found->name = std::move(candidates[i]);
      found->exists = found->known = true;
      found->followed = false;
      if (i != first) style_[prefix] = i;
      return true;
    }
  }
  if (name == "." || name == "..") return false;
  std::string stored;
  if (!disk_.FindIgnoringCase(DirText(prefix), name, &stored, stats_)) return false;
  found->host = prefix + stored;
  found->name = std::move(stored);
  found->exists = true;
  found->known = false;
  return true;
}

// The key of the directory that holds a split path's last name, for the
// directories found before.
std::string DiskFileSystem::DirKey(const Split& split) {
  std::string key = split.prefix;
  for (std::size_t i = 0; i + 1 < split.parts.size(); ++i) {
    key += '\0';
    key += split.parts[i];
  }
  return key;
}

int DiskFileSystem::ResolveByName(const Split& split, Resolved* out) {
  const char sep = disk_.Separator();
  const std::size_t n = split.parts.size();
  const std::string key = DirKey(split);
  std::string current;
  auto known = dirs_.find(key);
  const bool remembered = known != dirs_.end();
  if (remembered) {
    current = known->second;
  } else {
    // The common case first: the whole path exists as written.
    std::string direct = split.prefix;
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) direct += sep;
      direct += split.parts[i];
    }
    if (direct != missing_ &&
        (++stats_.probes, disk_.ProbeInfo(direct, &out->kind, &out->info, &out->full))) {
      out->host = std::move(direct);
      out->name = std::string(split.parts.back());
      out->exists = out->known = true;
      return DOS_OK;
    }
    // From the deepest directory on the way found before (by the same
    // names as written), each directory found on the way remembered too.
    // Should the way from there fail, one of those may have gone since:
    // the whole way is looked up again.
    std::vector<std::size_t> ends;  // where the key of each directory on the way ends
    for (std::size_t i = 0, at = split.prefix.size(); i + 1 < n; ++i) {
      at += 1 + split.parts[i].size();
      ends.push_back(at);
    }
    for (bool fresh = false;; fresh = true) {
      std::size_t from = 0;
      current = split.prefix;
      for (std::size_t i = ends.size(); !fresh && i-- > 1;) {
        auto above = dirs_.find(key.substr(0, ends[i - 1]));
        if (above == dirs_.end()) continue;
        current = above->second;
        from = i;
        break;
      }
      bool found = true;
      for (std::size_t i = from; found && i + 1 < n; ++i) {
        Resolved dir;
        EntryKind kind;
        found = FindComponent(current, split.parts[i], &dir) && KindOf(dir, true, &kind) &&
                kind.directory;
        if (!found) break;
        current = dir.host + sep;
        if (i + 2 < n) dirs_[key.substr(0, ends[i])] = current;
      }
      if (found) break;
      if (from == 0) return DOS_PATH_NOT_FOUND;
      for (std::size_t end : ends) dirs_.erase(key.substr(0, end));
    }
    dirs_.emplace(key, current);
  }
  if (FindComponent(current, split.parts.back(), out)) return DOS_OK;
  EntryKind kind;
  if (remembered && !out->dirThere &&
      !(disk_.Probe(DirText(current), true, &kind) && kind.directory)) {
    // Gone since it was found: look the whole path up again, and the
    // directories on the way with it.
    dirs_.erase(key);
    std::string way = split.prefix;
    for (std::size_t i = 0; i + 2 < n; ++i) {
      way += '\0';
      way += split.parts[i];
      dirs_.erase(way);
    }
    return ResolveByName(split, out);
  }
  out->name = std::string(split.parts.back());
  out->host = current + out->name;
  return DOS_OK;
}

bool DiskFileSystem::Guess(std::string_view dosPath, std::string* host) {
  if (dosPath.empty()) return false;
  Split split;
  if (SplitPath(dosPath, &split) != DOS_OK || split.parts.empty()) return false;
  const char sep = disk_.Separator();
  const std::size_t n = split.parts.size();
  const std::string key = DirKey(split);
  auto known = disk_.IgnoresCase() ? dirs_.end() : dirs_.find(key);
  if (known == dirs_.end()) {
    // The whole path as written, as the host that ignores case and the
    // look-up of a directory not found before ask it.
    *host = split.prefix;
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) *host += sep;
      *host += split.parts[i];
    }
    return true;
  }
  const std::string_view name = split.parts.back();
  Forms forms(name, style_, known->second);
  std::vector<std::string> kept;
  if (name != "." && name != ".." && disk_.KeptNames(DirText(known->second), name, &kept, stats_)) {
    if (kept.empty()) return false;  // not there: the look-up says so without a probe
    int form = -1;
    *host = known->second + kept[forms.Pick(kept, &form)];
    return true;
  }
  *host = known->second + forms.candidates[forms.first];
  return true;
}

int DiskFileSystem::Resolve(std::string_view dosPath, Resolved* out) {
  *out = Resolved{};
  if (dosPath.empty()) return DOS_FILE_NOT_FOUND;
  Split split;
  if (int err = SplitPath(dosPath, &split)) return err;
  if (split.parts.empty()) {
    // A drive or the root alone: the directory itself.
    out->host = split.itself;
    if (disk_.IgnoresCase()) ++stats_.probes;
    out->exists = out->known = out->followed = disk_.Probe(out->host, true, &out->kind);
    return out->exists ? DOS_OK : DOS_PATH_NOT_FOUND;
  }
  if (!disk_.IgnoresCase()) return ResolveByName(split, out);

  // The host finds names in any case itself: one probe of the path as
  // written, and of its directory when it is not there.
  const char sep = disk_.Separator();
  const std::size_t n = split.parts.size();
  std::string dir = split.prefix;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    dir += split.parts[i];
    dir += sep;
  }
  out->name = std::string(split.parts.back());
  out->host = dir + out->name;
  if (out->host != missing_ && (++stats_.probes, disk_.Probe(out->host, false, &out->kind))) {
    out->exists = out->known = true;
    return DOS_OK;
  }
  if (n == 1 && split.prefix.empty()) return DOS_OK;  // the current directory is there
  ++stats_.probes;
  EntryKind kind;
  bool there = disk_.Probe(n == 1 ? split.itself : StripSeparators(dir, sep), true, &kind);
  return there && kind.directory ? DOS_OK : DOS_PATH_NOT_FOUND;
}

int DiskFileSystem::Resolve(std::string_view dosPath, std::string* hostPath, bool* exists) {
  Resolved r;
  int err = Resolve(dosPath, &r);
  *hostPath = std::move(r.host);
  *exists = err == DOS_OK && r.exists;
  return err;
}

int DiskFileSystem::Open(const std::string& path, OpenMode mode, FileHandle* file) {
  *file = FileHandle{};
  std::string guess;
  if (mode != OpenMode::Create && Guess(path, &guess)) {
    // The file is opened where the look-up would find it first, and looked
    // at through the open file: what it is decides as the look-up's probe
    // would have, and is what Info tells of the file as it was opened. Any
    // failure is the look-up's to tell. A file that would be made is
    // never opened before it is known not to be read-only.
    ++stats_.probes;
    FileHandle h;
    EntryInfo info;
    if (disk_.Open(guess, mode, &h) == DOS_OK) {
      if (disk_.Info(h, &info) == DOS_OK) {
        if (info.directory || (mode != OpenMode::Read && info.readOnly)) {
          disk_.Close(h);
          return DOS_ACCESS_DENIED;
        }
        opened_ = {h, info};
        if (mode != OpenMode::Read) writing_[h.value] = {DosKey(path), std::move(guess)};
        *file = h;
        return DOS_OK;
      }
      disk_.Close(h);
    }
  }
  Resolved r;
  if (int err = Resolve(path, &r)) return err;
  EntryKind kind;
  if (r.exists && KindOf(r, true, &kind)) {
    if (kind.directory) return DOS_ACCESS_DENIED;
    // Refused even where the host would allow it (root on POSIX).
    if (mode != OpenMode::Read && kind.readOnly) return DOS_ACCESS_DENIED;
  } else if (mode != OpenMode::Create) {
    return DOS_FILE_NOT_FOUND;
  }
  int err = disk_.Open(r.host, mode, file);
  if (err == DOS_OK && mode != OpenMode::Read)
    writing_[file->value] = {DosKey(path), std::move(r.host)};
  return err;
}

int DiskFileSystem::Read(FileHandle file, void* buffer, std::size_t n, std::size_t* got) {
  Used(file);
  *got = 0;
  while (*got < n) {
    std::size_t r = 0;
    if (int err = disk_.Read(file, static_cast<char*>(buffer) + *got, n - *got, &r)) return err;
    if (r == 0) break;
    *got += r;
  }
  return DOS_OK;
}

int DiskFileSystem::Write(FileHandle file, const void* buffer, std::size_t n, std::size_t* put) {
  Used(file);
  *put = 0;
  while (*put < n) {
    std::size_t w = 0;
    if (int err = disk_.Write(file, static_cast<const char*>(buffer) + *put, n - *put, &w))
      return err;
    if (w == 0) return DOS_OK;  // the disk is full
    *put += w;
  }
  return DOS_OK;
}

int DiskFileSystem::CopyData(FileHandle from, FileHandle to, std::int64_t max, Copied* copied) {
  Used(from);
  Used(to);
  // Each stretch of data by the host as far as it goes, the rest through
  // the buffer.
  return CopyKeepingHoles(
      from, to, max, copied, [this](FileHandle f, FileHandle t, std::int64_t n, Copied* c) {
        if (int err = disk_.CopyData(f, t, n, c)) return err;
        if (c->full || c->bytes >= n) return static_cast<int>(DOS_OK);
        Copied rest;
        int err = CopyThroughBuffer(f, t, n - c->bytes, &rest);
        c->bytes += rest.bytes;
        c->full = rest.full;
        c->inRead = rest.inRead;
        return err;
      });
}

int DiskFileSystem::DataAhead(FileHandle file, std::int64_t* at, std::int64_t* data,
                              std::int64_t* end) {
  Used(file);
  return disk_.DataAhead(file, at, data, end);
}

void DiskFileSystem::Used(FileHandle file) {
  if (opened_.file.value == file.value) opened_ = Opened{};
}

int DiskFileSystem::Seek(FileHandle file, std::int64_t position) {
  Used(file);
  return disk_.Seek(file, position);
}

int DiskFileSystem::Length(FileHandle file, std::int64_t* length) {
  if (opened_.file.IsOpen() && opened_.file.value == file.value) {
    *length = opened_.info.size;
    opened_ = Opened{};
    return DOS_OK;
  }
  return disk_.Length(file, length);
}

int DiskFileSystem::Truncate(FileHandle file, std::int64_t length) {
  Used(file);
  return disk_.Truncate(file, length);
}

int DiskFileSystem::Sync(FileHandle file) {
  Used(file);
  return disk_.Sync(file);
}

int DiskFileSystem::Info(FileHandle file, EntryInfo* info) {
  if (opened_.file.IsOpen() && opened_.file.value == file.value) {
    // What the open file was looked at as when it was opened, and nothing
    // was done with it since: as a look now would tell.
    *info = opened_.info;
    opened_ = Opened{};
    return DOS_OK;
  }
  return disk_.Info(file, info);
}

int DiskFileSystem::Close(FileHandle file) {
  Used(file);
  if (!writing_.empty()) writing_.erase(file.value);
  return disk_.Close(file);
}

int DiskFileSystem::Rename(const std::string& from, const std::string& to) {
  Resolved source, target;
  if (int err = Resolve(from, &source)) return err;
  if (!source.exists) return DOS_FILE_NOT_FOUND;
  if (int err = Resolve(to, &target)) return err;
  EntryKind kind;
  if (target.exists && KindOf(target, true, &kind) && kind.directory) return DOS_ACCESS_DENIED;
  return disk_.Rename(source.host, target.host);
}

int DiskFileSystem::RenameNew(const std::string& from, const std::string& to) {
  Resolved source, target;
  if (int err = Resolve(from, &source)) return err;
  if (!source.exists) return DOS_FILE_NOT_FOUND;
  if (int err = Resolve(to, &target)) return err;
  // Taken in any case counts as taken: DOS sees one name.
  if (target.exists) return DOS_FILE_EXISTS;
  return disk_.RenameNew(source.host, target.host);
}

int DiskFileSystem::StoredName(const std::string& path, std::string* name) {
  Resolved r;
  if (int err = Resolve(path, &r)) return err;
  if (!r.exists) return FileSystem::StoredName(path, name);
  *name = r.name;
  // A host that finds names in any case found it as written.
  std::string stored;
  if (disk_.IgnoresCase() && disk_.StoredName(r.host, &stored)) *name = std::move(stored);
  return DOS_OK;
}

int DiskFileSystem::OpenAlone(const std::string& path, FileHandle* file, bool* proven) {
  *file = FileHandle{};
  *proven = false;
  Resolved r;
  if (int err = Resolve(path, &r)) return err;
  EntryKind kind;
  if (!r.exists || !KindOf(r, true, &kind)) return DOS_FILE_NOT_FOUND;
  if (kind.directory) return DOS_ACCESS_DENIED;
  return disk_.OpenAlone(r.host, file, proven);
}

int DiskFileSystem::StillAlone(FileHandle file, bool* alone) {
  return disk_.StillAlone(file, alone);
}

int DiskFileSystem::LetIn(FileHandle file) { return disk_.LetIn(file); }

int DiskFileSystem::HoldAgain(FileHandle file, bool* alone) {
  return disk_.HoldAgain(file, alone);
}

bool DiskFileSystem::Removable(const std::string& path, const EntryInfo& info) {
  if (!FileSystem::Removable(path, info)) return false;
  // Asked where the look-up would find the file first: an entry there is
  // the one it finds.
  std::string guess;
  bool there = false;
  if (Guess(path, &guess)) {
    ++stats_.probes;
    const bool deletable = disk_.Deletable(guess, &there);
    if (there) return deletable;
  }
  Resolved r;
  if (Resolve(path, &r) != DOS_OK || !r.exists) return false;
  return disk_.Deletable(r.host, &there);
}

bool DiskFileSystem::Look(Resolved& r) {
  if (!r.known || r.followed) {
    if (!disk_.ProbeInfo(r.host, &r.kind, &r.info, &r.full)) return false;
    r.known = true;
    r.followed = false;
  }
  return true;
}

int DiskFileSystem::Delete(const std::string& path) {
  // A file this layer holds open for writing was no read-only file and no
  // directory when it was opened: what DOS refuses to delete it refused to
  // open so. Its name is where it was opened.
  if (!writing_.empty()) {
    const std::string key = DosKey(path);
    for (const auto& [handle, open] : writing_)
      if (open.key == key) return disk_.Unlink(open.host);
  }
  Resolved r;
  if (int err = Resolve(path, &r)) return err;
  EntryKind kind;
  if (!r.exists || !KindOf(r, false, &kind)) return DOS_FILE_NOT_FOUND;
  // A link goes whatever it points at.
  if (kind.directory || (!kind.link && kind.readOnly)) return DOS_ACCESS_DENIED;
  return disk_.Unlink(r.host);
}

int DiskFileSystem::SyncDir(const std::string& directory) {
  Resolved r;
  if (int err = Resolve(directory, &r)) return err;
  if (!r.exists) return DOS_PATH_NOT_FOUND;
  // What cannot be probed (a link to nothing) the host's own call answers.
  EntryKind kind;
  if (KindOf(r, true, &kind) && !kind.directory) return DOS_PATH_NOT_FOUND;
  return disk_.SyncDir(r.host);
}

int DiskFileSystem::Stat(const std::string& path, EntryInfo* info) {
  // The name where the look-up would find it first, asked at once: found
  // there, it is what the look-up finds. Else the look-up tells.
  std::string guess;
  if (Guess(path, &guess)) {
    ++stats_.probes;
    if (disk_.IgnoresCase()) {
      const int err = disk_.Stat(guess, info);
      if (err == DOS_OK) return DOS_OK;
      if (err == DOS_FILE_NOT_FOUND || err == DOS_PATH_NOT_FOUND) missing_ = std::move(guess);
    } else {
      // A probe that does not follow a link: what is no link is told
      // whole, and a name that is not there is not asked again below.
      EntryKind kind;
      bool full = false;
      if (disk_.ProbeInfo(guess, &kind, info, &full))
        return full ? DOS_OK : disk_.Stat(guess, info);
      missing_ = std::move(guess);
    }
  }
  Resolved r;
  const int err = Resolve(path, &r);
  missing_.clear();
  if (err) return err;
  if (!r.exists) return DOS_FILE_NOT_FOUND;
  if (r.full) {
    *info = r.info;
    return DOS_OK;
  }
  return disk_.Stat(r.host, info);
}

int DiskFileSystem::Examine(const std::string& path, Examined* examined) {
  *examined = Examined{};
  Resolved r;
  if (int err = Resolve(path, &r)) return err;
  if (!r.exists) return DOS_FILE_NOT_FOUND;
  return disk_.Examine(r.host, examined);
}

int DiskFileSystem::LockHeld(const std::string& path, bool* held) {
  *held = false;
  Resolved r;
  if (Resolve(path, &r) != DOS_OK || !r.exists) return DOS_OK;  // no file: nobody holds it
  return disk_.LockHeld(r.host, held);
}

int DiskFileSystem::Lock(const std::string& path, FileHandle* file) {
  *file = FileHandle{};
  Resolved r;
  if (int err = Resolve(path, &r)) return err;
  return disk_.Lock(r.host, file);
}

std::unique_ptr<DirSearch> DiskFileSystem::Find(const std::string& pattern) {
  const std::size_t end = DosDirectoryEnd(pattern);
  const std::string dirPart = pattern.substr(0, end), namePart = pattern.substr(end);
  if (namePart.empty()) return Nothing();
  if (!HasWildcards(namePart)) {
    Resolved r;
    if (Resolve(pattern, &r) != DOS_OK || !r.exists) return Nothing();
    DirEntry entry;
    entry.name = Map(r.name, Upper);
    EntryKind kind;
    entry.directory = KindOf(r, true, &kind) && kind.directory;
    return std::make_unique<SingleSearch>(std::move(entry));
  }
  std::string hostDir = ".";
  if (!dirPart.empty()) {
    Resolved r;
    if (Resolve(dirPart, &r) != DOS_OK || !r.exists) return Nothing();
    hostDir = std::move(r.host);
  }
  std::unique_ptr<HostListing> listing = disk_.List(hostDir);
  if (!listing) return Nothing();
  return std::make_unique<Search>(std::move(listing), namePart);
}

// A listing whose every entry is judged under its own host name.
class DiskFileSystem::Surveyor : public DirSearch {
 public:
  Surveyor(DiskFileSystem& fs, std::string dosDir, std::string prefix,
           std::unique_ptr<HostListing> listing)
      : fs_(fs), dosDir_(std::move(dosDir)), prefix_(std::move(prefix)),
        listing_(std::move(listing)) {}

  bool Next(DirEntry* entry) override {
    std::string name;
    while (listing_ && listing_->Next(&name)) {
      if (name == "." || name == "..") continue;
      entry->name = Map(name, Upper);
      entry->directory = listing_->Directory();
      entry->reach = fs_.Judge(dosDir_, prefix_, name, &entry->alike);
      entry->stored = std::move(name);
      return true;
    }
    listing_.reset();  // let go of the directory as soon as it is read
    return false;
  }

 private:
  DiskFileSystem& fs_;
  std::string dosDir_, prefix_;
  std::unique_ptr<HostListing> listing_;
};

int DiskFileSystem::Survey(const std::string& directory, std::unique_ptr<DirSearch>* entries) {
  *entries = Nothing();
  Resolved r;
  EntryKind kind;
  if (int err = Resolve(directory, &r)) return err;
  if (!r.exists || !KindOf(r, true, &kind) || !kind.directory) return DOS_PATH_NOT_FOUND;
  std::unique_ptr<HostListing> listing = disk_.List(r.host);
  if (!listing) return DOS_ACCESS_DENIED;
  std::string prefix = r.host;
  if (prefix.empty() || prefix.back() != disk_.Separator()) prefix += disk_.Separator();
  *entries = std::make_unique<Surveyor>(*this, directory, std::move(prefix), std::move(listing));
  return DOS_OK;
}

Reach DiskFileSystem::Judge(const std::string& dosDir, const std::string& prefix,
                            const std::string& stored, std::string* alike) {
  alike->clear();
  if (stored.empty() || std::any_of(stored.begin(), stored.end(), IsDosSeparator))
    return Reach::None;
  const std::string upper = Map(stored, Upper), lower = Map(stored, Lower);
  if (disk_.IgnoresCase()) {
    // The host finds the name in any case itself, and holds no two of one
    // name; but it drops the dots and spaces at a name's end.
    return stored.back() == '.' || stored.back() == ' ' ? Reach::None : Reach::Exact;
  }
  if (stored.find_first_not_of('.') == std::string::npos) return Reach::None;  // "..."
  if (stored == upper && stored == lower) return Reach::Exact;  // no letter: no other form
  if (stored == upper || stored == lower) {
    // A look-up asks these two forms before any other, the one that found
    // a name there last first: where both are there, which one it meets
    // depends on what it met before.
    EntryKind kind;
    ++stats_.probes;
    if (!disk_.Probe(prefix + (stored == upper ? lower : upper), false, &kind)) return Reach::Exact;
    *alike = stored == upper ? lower : upper;
    return Reach::Shared;
  }
  // In mixed case: reached by the search in any case once neither form is
  // there, which takes the first it meets of all the names alike.
  Resolved r;
  if (Resolve(dosDir + "\\" + upper, &r) != DOS_OK || !r.exists) return Reach::None;
  if (r.name != stored) {
    *alike = r.name;
    return Reach::Shared;
  }
  const std::string dir = DirText(prefix);
  std::vector<std::string> kept;
  if (disk_.KeptNames(dir, stored, &kept, stats_)) {
    for (const std::string& k : kept) {
      if (k == stored) continue;
      *alike = k;
      return Reach::Shared;
    }
    return Reach::Exact;
  }
  ++stats_.scans;
  std::unique_ptr<HostListing> all = disk_.List(dir);
  std::string name;
  while (all && all->Next(&name)) {
    if (name == stored || !SameIgnoringCase(name, stored)) continue;
    *alike = std::move(name);
    return Reach::Shared;
  }
  return Reach::Exact;
}

}  // namespace kestrix::host
