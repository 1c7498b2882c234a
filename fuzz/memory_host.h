// A host for the fuzz targets that lives in memory: a small DOS file system
// (names compared without regard to case), a clock that stands still and a
// console that throws its text away. Tens of thousands of runs a second and
// nothing left on the disk.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/wildcard.h"

namespace kestrix::fuzzing {

class MemoryFileSystem : public host::FileSystem {
 public:
  // The key of a path: capitals, "\" between the parts, none doubled or at
  // the end, "." and ".." taken as the disk takes them (so that a name that
  // climbs out of its directory lands where it would on the disk).
  static std::string Key(std::string_view path) {
    std::string text;
    for (char c : path) {
      if (c == '/') c = '\\';
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      text.push_back(c);
    }
    std::string k;
    std::size_t i = 0;
    if (text.size() >= 2 && text[1] == ':') {
      k = text.substr(0, 2) + "\\";
      i = 2;
    }
    std::vector<std::string> parts;
    while (i < text.size()) {
      std::size_t j = text.find('\\', i);
      if (j == std::string::npos) j = text.size();
      std::string part = text.substr(i, j - i);
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      i = j + 1;
    }
    for (std::size_t p = 0; p < parts.size(); ++p) k += (p ? "\\" : "") + parts[p];
    return k;
  }
  static std::string Parent(const std::string& key) {
    std::size_t cut = key.find_last_of('\\');
    if (cut == std::string::npos) return std::string();
    std::string p = key.substr(0, cut);
    if (!p.empty() && p.back() == ':') p += '\\';
    return p;
  }

  void AddDir(std::string_view path) {
    std::string k = Key(path);
    while (!k.empty() && dirs.insert(k).second) {
      std::string p = Parent(k);
      if (p == k) break;
      k = p;
    }
  }
  void AddFile(std::string_view path, std::string bytes) {
    std::string k = Key(path);
    AddDir(Parent(k));
    files[k] = std::move(bytes);
  }
  const std::string* File(std::string_view path) const {
    auto it = files.find(Key(path));
    return it == files.end() ? nullptr : &it->second;
  }

  int Open(const std::string& path, host::OpenMode mode, host::FileHandle* file) override {
    *file = host::FileHandle{};
    if (path.empty()) return host::DOS_FILE_NOT_FOUND;
    std::string k = Key(path);
    if (!dirs.count(Parent(k))) return host::DOS_PATH_NOT_FOUND;
    if (dirs.count(k)) return host::DOS_ACCESS_DENIED;
    if (mode == host::OpenMode::Create) {
      files[k].clear();
    } else if (!files.count(k)) {
      return host::DOS_FILE_NOT_FOUND;
    }
    file->value = next_++;
    open_[file->value] = {k, 0};
    return host::DOS_OK;
  }
  int Read(host::FileHandle f, void* buffer, std::size_t n, std::size_t* got) override {
    *got = 0;
    Handle* h = Find(f);
    if (!h) return host::DOS_DISK_READ_ERROR;
    const std::string& b = files[h->key];
    if (h->pos < b.size()) *got = std::min(n, b.size() - h->pos);
    if (*got) std::memcpy(buffer, b.data() + h->pos, *got);
    h->pos += *got;
    return host::DOS_OK;
  }
  int Write(host::FileHandle f, const void* buffer, std::size_t n, std::size_t* put) override {
    *put = 0;
    Handle* h = Find(f);
    if (!h) return host::DOS_DISK_WRITE_ERROR;
    std::string& b = files[h->key];
    if (b.size() < h->pos + n) b.resize(h->pos + n);
    if (n) std::memcpy(b.data() + h->pos, buffer, n);
    h->pos += n;
    *put = n;
    return host::DOS_OK;
  }
  int Seek(host::FileHandle f, std::int64_t position) override {
    Handle* h = Find(f);
    if (!h || position < 0) return host::DOS_DISK_READ_ERROR;
    h->pos = static_cast<std::size_t>(position);
    return host::DOS_OK;
  }
  int Length(host::FileHandle f, std::int64_t* length) override {
    Handle* h = Find(f);
    if (!h) return host::DOS_DISK_READ_ERROR;
    *length = static_cast<std::int64_t>(files[h->key].size());
    return host::DOS_OK;
  }
  int Truncate(host::FileHandle f, std::int64_t length) override {
    Handle* h = Find(f);
    if (!h || length < 0) return host::DOS_DISK_WRITE_ERROR;
    files[h->key].resize(static_cast<std::size_t>(length));
    return host::DOS_OK;
  }
  int Sync(host::FileHandle f) override {
    return Find(f) ? host::DOS_OK : host::DOS_DISK_WRITE_ERROR;
  }
  int Info(host::FileHandle f, host::EntryInfo* info) override {
    Handle* h = Find(f);
    if (!h) return host::DOS_DISK_READ_ERROR;
    return Stat(h->key, info);
  }
  int Close(host::FileHandle f) override {
    return open_.erase(f.value) ? host::DOS_OK : host::DOS_DISK_WRITE_ERROR;
  }
  int Rename(const std::string& from, const std::string& to) override {
    std::string a = Key(from), b = Key(to);
    auto it = files.find(a);
    if (it == files.end()) return host::DOS_FILE_NOT_FOUND;
    if (!dirs.count(Parent(b))) return host::DOS_PATH_NOT_FOUND;
    if (dirs.count(b)) return host::DOS_ACCESS_DENIED;
    if (a == b) return host::DOS_OK;
    std::string bytes = std::move(it->second);
    files.erase(it);
    if (auto old = files.find(b); old != files.end() && old->second != bytes) replaced.push_back(b);
    published.push_back({b, bytes});
    files[b] = std::move(bytes);
    for (auto& [value, h] : open_)
      if (h.key == a) h.key = b;
    return host::DOS_OK;
  }
  int Delete(const std::string& path) override {
    std::string k = Key(path);
    if (dirs.count(k)) return host::DOS_ACCESS_DENIED;
    return files.erase(k) ? host::DOS_OK : host::DOS_FILE_NOT_FOUND;
  }
  int SyncDir(const std::string& directory) override {
    return dirs.count(Key(directory)) ? host::DOS_OK : host::DOS_PATH_NOT_FOUND;
  }
  int Stat(const std::string& path, host::EntryInfo* info) override {
    std::string k = Key(path);
    *info = host::EntryInfo{};
    if (dirs.count(k)) {
      info->directory = true;
    } else if (auto it = files.find(k); it != files.end()) {
      info->size = static_cast<std::int64_t>(it->second.size());
    } else {
      return host::DOS_FILE_NOT_FOUND;
    }
    info->inode = std::hash<std::string>{}(k);
    return host::DOS_OK;
  }
  int Lock(const std::string& path, host::FileHandle* file) override {
    return Open(path, files.count(Key(path)) ? host::OpenMode::ReadWrite : host::OpenMode::Create,
                file);
  }
  std::unique_ptr<host::DirSearch> Find(const std::string& pattern) override {
    std::string k = Key(pattern);
    std::string dir = Parent(k);
    std::string name = dir.empty() ? k : k.substr(k.find_last_of('\\') + 1);
    std::vector<host::DirEntry> found;
    auto consider = [&](const std::string& key, bool directory) {
      if (Parent(key) != dir || key == dir) return;
      std::string n = key.substr(key.find_last_of('\\') + 1);
      if (host::HasWildcards(name) ? host::DosMatch(name, n) : n == name)
        found.push_back({n, directory});
    };
    if (!name.empty()) {
      for (const auto& [key, bytes] : files) consider(key, false);
      for (const std::string& key : dirs) consider(key, true);
    }
    return std::make_unique<Listing>(std::move(found));
  }

  std::map<std::string, std::string> files;
  std::set<std::string> dirs;
  // Every file that a rename put in place, with its bytes, and the names
  // whose earlier, different content a rename replaced.
  std::vector<std::pair<std::string, std::string>> published;
  std::vector<std::string> replaced;

 private:
  struct Handle {
    std::string key;
    std::size_t pos;
  };
  Handle* Find(host::FileHandle f) {
    auto it = open_.find(f.value);
    return it == open_.end() ? nullptr : &it->second;
  }
  class Listing : public host::DirSearch {
   public:
    explicit Listing(std::vector<host::DirEntry> entries) : entries_(std::move(entries)) {}
    bool Next(host::DirEntry* entry) override {
      if (at_ == entries_.size()) return false;
      *entry = entries_[at_++];
      return true;
    }

   private:
    std::vector<host::DirEntry> entries_;
    std::size_t at_ = 0;
  };

  std::map<std::intptr_t, Handle> open_;
  std::intptr_t next_ = 3;
};

class StillClock : public host::Clock {
 public:
  // Moves on a hundredth of a second at every reading, so that the names
  // made from the time change and a search for a free one ends.
  host::DateTime Now() override {
    host::DateTime t = now;
    if (++now.hundredths == 100) {
      now.hundredths = 0;
      if (++now.second == 60) {
        now.second = 0;
        now.minute = (now.minute + 1) % 60;
      }
    }
    return t;
  }
  void Sleep(int) override {}
  host::DateTime now{1996, 4, 8, 1, 21, 4, 0, 0};
};

class NullConsole : public host::Console {
 public:
  int Write(std::string_view) override { return 0; }
  int EndLine() override { return 0; }
  void Beep() override {}
};

// Everything one fuzzed run needs of a host.
struct MemoryHost {
  MemoryFileSystem fs;
  StillClock clock;
  NullConsole console;
  host::Host host{fs, console, clock, "C:\\DB\\KESTRIX.EXE"};
};

// A check that the fuzzer reports as a crash.
#define FUZZ_CHECK(cond)                                                            \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

}  // namespace kestrix::fuzzing
