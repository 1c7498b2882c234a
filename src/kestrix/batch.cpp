#include "kestrix/batch.h"

#include "fidonet/message.h"
#include "host/io_error.h"
#include "host/wildcard.h"
#include "kestrix/feed.h"
#include "kestrix/log.h"
#include "toolkit/files.h"
#include "toolkit/strings.h"

namespace kestrix {
namespace {

using Kind = JournalEntry::Kind;

// DOS path text compared as DOS compares it.
std::string Key(std::string_view path) {
  std::string k = Upper(path);
  for (char& c : k)
    if (c == '/') c = '\\';
  return k;
}

std::string DirectoryOf(const std::string& path) {
  std::string dir = path.substr(0, host::DosDirectoryEnd(path));
  return dir.empty() ? std::string(".") : dir;
}

bool StatOf(host::FileSystem& fs, const std::string& path, host::EntryInfo* info) {
  return fs.Stat(path, info) == host::DOS_OK && !info->directory;
}

// Makes the data of these files and the entries of these directories
// durable.
void Barrier(host::FileSystem& fs, const std::set<std::string>& files,
             const std::set<std::string>& dirs) {
  for (const std::string& file : files) {
    host::ScopedFile f(fs);
    // A file that has gone meanwhile has nothing left to flush.
    if (fs.Open(file, host::OpenMode::Read, &f.handle) != host::DOS_OK) continue;
    host::Check(fs.Sync(f.handle), "sync", file);
    host::Check(f.Close(), "close", file);
  }
  for (const std::string& dir : dirs) host::Check(fs.SyncDir(dir), "sync", dir);
}

std::string ReadWhole(host::FileSystem& fs, const std::string& path, int* err) {
  host::ScopedFile file(fs);
  std::string bytes;
  *err = fs.Open(path, host::OpenMode::Read, &file.handle);
  if (*err != host::DOS_OK) return bytes;
  char buffer[4096];
  for (;;) {
    std::size_t got = 0;
    host::Check(fs.Read(file.handle, buffer, sizeof buffer, &got), "read", path);
    if (got == 0) break;
    bytes.append(buffer, got);
  }
  host::Check(file.Close(), "close", path);
  return bytes;
}

void WriteWhole(host::FileSystem& fs, const std::string& path, std::string_view bytes) {
  host::ScopedFile file(fs);
  host::Check(fs.Open(path, host::OpenMode::Create, &file.handle), "create", path);
  std::size_t put = 0;
  host::Check(fs.Write(file.handle, bytes.data(), bytes.size(), &put), "write", path);
  if (put < bytes.size()) throw host::IoError{host::DOS_DISK_WRITE_ERROR, "write " + path};
  host::Check(fs.Sync(file.handle), "sync", path);
  host::Check(file.Close(), "close", path);
}

// The files whose data a step leaves to be made durable, and the
// directories whose entries it changes.
void Touched(const JournalEntry& e, std::set<std::string>* files, std::set<std::string>* dirs) {
  dirs->insert(DirectoryOf(e.path));
  if (e.kind == Kind::MarkSent) files->insert(e.path);
}

}  // namespace

std::string JournalPath(const Run& run) {
  return run.DefaultPath + std::string(JOURNAL_NAME);
}

bool RedoStep(host::FileSystem& fs, const JournalEntry& e) {
  host::EntryInfo info;
  switch (e.kind) {
    case Kind::Publish:
      // The data waits under its temporary name until it is published; once
      // that name is gone, it is out.
      if (!StatOf(fs, e.temp, &info)) return false;
      host::Check(fs.Rename(e.temp, e.path), "rename", e.temp);
      return true;
    case Kind::Replace: {
      if (!StatOf(fs, e.temp, &info)) return false;
      host::EntryInfo current;
      bool there = StatOf(fs, e.path, &current);
      // Changed by someone else since it was read: what it holds now stays.
      bool same = e.stamp ? there && e.stamp->Matches(current) : !there;
      if (!same) {
        host::Check(fs.Delete(e.temp), "delete", e.temp);
        return false;
      }
      host::Check(fs.Rename(e.temp, e.path), "rename", e.temp);
      return true;
    }
    case Kind::Remove:
    case Kind::Kill:
      if (!StatOf(fs, e.path, &info) || !e.stamp->Matches(info)) return false;
      host::Check(fs.Delete(e.path), "delete", e.path);
      return true;
    case Kind::MarkSent: {
      if (!StatOf(fs, e.path, &info) || !e.stamp->Matches(info)) return false;
      MsgRecord header;
      if (ReadHeader(fs, e.path, &header) != HeaderStatus::Ok) return false;
      header.MarkSent();
      WriteHeader(fs, e.path, header, /*sync=*/false);
      return true;
    }
  }
  return false;
}

Batch::Batch(Run& run) : run_(run) {}

Batch::~Batch() {
  if (!entries_.empty()) Discard();
}

void Batch::Discard() {
  // Nothing of the batch is promised anywhere yet: its temporaries go, and
  // the items stay queued.
  for (const JournalEntry& e : entries_)
    if (!e.temp.empty()) run_.host.fs.Delete(e.temp);
  entries_.clear();
  publishing_.clear();
  changing_.clear();
}

void Batch::Hold() {
  run_.Holding = true;
}

void Batch::Add(JournalEntry entry) {
  const std::string key = Key(entry.path);
  (entry.kind == Kind::Publish ? publishing_ : changing_)[key] = entries_.size();
  entries_.push_back(std::move(entry));
  Hold();
}

bool Batch::Exists(const std::string& path) {
  const std::string key = Key(path);
  if (publishing_.count(key)) return true;
  auto changing = changing_.find(key);
  if (changing != changing_.end()) {
    Kind kind = entries_[changing->second].kind;
    if (kind == Kind::Remove || kind == Kind::Kill) return false;
  }
  return Exist(run_.host.fs, path);
}

bool Batch::Changes(const std::string& path) const {
  return changing_.count(Key(path)) != 0;
}

std::uint8_t Batch::Copy(const std::string& source, const std::string& target, std::int64_t* size) {
  // A second copy to one name replaces the first; the first is published
  // before, as it would have been on its own.
  if (publishing_.count(Key(target))) Commit();
  std::uint8_t result = StageCopy(run_.host.fs, source, target, size);
  if (result == COPY_OK) Add({Kind::Publish, target, CopyTempName(target), std::nullopt});
  return result;
}

std::uint8_t Batch::Replace(const std::string& path, std::string_view bytes) {
  host::FileSystem& fs = run_.host.fs;
  auto known = changing_.find(Key(path));
  if (known != changing_.end() && entries_[known->second].kind != Kind::Replace) Commit();
  known = changing_.find(Key(path));
  // The stamp is that of the file as it was before the batch first changed it.
  host::EntryInfo info;
  std::optional<FileStamp> stamp;
  if (known == changing_.end() && StatOf(fs, path, &info)) stamp = FileStamp::Of(info);
  if (fs.Stat(path, &info) == host::DOS_OK && (info.readOnly || info.directory))
    return COPY_NO_TARGET;
  std::uint8_t result = StageFile(fs, path, bytes);
  if (result == COPY_OK && known == changing_.end())
    Add({Kind::Replace, path, CopyTempName(path), stamp});
  // The content staged for it earlier has gone with the failed one: the
  // file stays as it is.
  if (result != COPY_OK && known != changing_.end()) entries_[known->second].temp.clear();
  return result;
}

void Batch::Remove(const std::string& path) {
  host::EntryInfo info;
  if (!StatOf(run_.host.fs, path, &info)) return;
  Add({Kind::Remove, path, "", FileStamp::Of(info)});
}

void Batch::MarkSent(const std::string& path) {
  host::EntryInfo info;
  if (!StatOf(run_.host.fs, path, &info)) return;
  Add({Kind::MarkSent, path, "", FileStamp::Of(info)});
}

void Batch::Kill(const std::string& path) {
  host::EntryInfo info;
  if (!StatOf(run_.host.fs, path, &info)) return;
  Add({Kind::Kill, path, "", FileStamp::Of(info)});
}

void Batch::Commit() {
  host::FileSystem& fs = run_.host.fs;
  if (entries_.empty()) {
    if (run_.Holding) ReleaseHeld(run_);
    return;
  }
  // Publications first, then what follows from them, each in its order.
  std::vector<JournalEntry> steps;
  for (const JournalEntry& e : entries_)
    if (e.kind == Kind::Publish) steps.push_back(e);
  for (const JournalEntry& e : entries_)
    if (e.kind != Kind::Publish && !(e.kind == Kind::Replace && e.temp.empty())) steps.push_back(e);

  const std::string journal = JournalPath(run_);
  try {
    // 1. The data of every staged file, and its temporary name, durable.
    std::set<std::string> files, dirs;
    for (const JournalEntry& e : steps) {
      if (e.temp.empty()) continue;
      files.insert(e.temp);
      dirs.insert(DirectoryOf(e.temp));
    }
    Barrier(fs, files, dirs);
    // 2. The journal, durable before the first name appears.
    WriteWhole(fs, journal, EncodeJournal(steps));
    host::Check(fs.SyncDir(DirectoryOf(journal)), "sync", DirectoryOf(journal));
  } catch (...) {
    Discard();
    throw;
  }
  // 3. From here a stop leaves the journal, and the next run finishes.
  std::set<std::string> files, dirs;
  for (const JournalEntry& e : steps) {
    RedoStep(fs, e);
    Touched(e, &files, &dirs);
  }
  Barrier(fs, files, dirs);
  host::Check(fs.Delete(journal), "delete", journal);
  entries_.clear();
  publishing_.clear();
  changing_.clear();
  ReleaseHeld(run_);
}

namespace {

// Hidden temporaries of this program's own form, ".NAME.TMP", that only a
// stopped run can have left: this one holds the lock.
void RemoveStaleTemporaries(Run& run, const std::string& dir) {
  if (dir.empty()) return;
  host::FileSystem& fs = run.host.fs;
  std::vector<std::string> stale;
  auto search = fs.Find(dir + "\\*.TMP");
  host::DirEntry e;
  while (search->Next(&e)) {
    if (e.directory || e.name.size() < 6 || e.name[0] != '.') continue;
    if (!PlainFileName(e.name.substr(1, e.name.size() - 5))) continue;
    stale.push_back(dir + "\\" + e.name);
  }
  for (const std::string& path : stale) fs.Delete(path);
}

}  // namespace

void RecoverBatch(Run& run) {
  host::FileSystem& fs = run.host.fs;
  const std::string journal = JournalPath(run);
  int err = 0;
  std::string bytes = ReadWhole(fs, journal, &err);
  if (err == host::DOS_OK) {
    auto steps = DecodeJournal(bytes);
    if (!steps) {
      // Never guessed at: the batch's sources stay queued and go again.
      std::string aside;
      for (int n = 1; n <= 99 && aside.empty(); ++n) {
        std::string name = run.DefaultPath + "KESTRIX.J" + (n < 10 ? "0" : "") + std::to_string(n);
        if (!Exist(fs, name)) aside = name;
      }
      if (aside.empty() || fs.Rename(journal, aside) != host::DOS_OK) aside = journal;
      Report(run, "Warning: Journal " + journal + " cannot be read; kept as " + aside +
                      ", nothing in it is redone!");
      run.Warnings = true;
    } else {
      int published = 0, removed = 0, rewritten = 0, marked = 0, killed = 0;
      std::set<std::string> files, dirs;
      for (const JournalEntry& e : *steps) {
        bool done = RedoStep(fs, e);
        Touched(e, &files, &dirs);
        if (!done) continue;
        switch (e.kind) {
          case Kind::Publish:
            ++published;
            break;
          case Kind::Replace:
            ++rewritten;
            break;
          case Kind::Remove:
            ++removed;
            break;
          case Kind::MarkSent:
            ++marked;
            break;
          case Kind::Kill:
            ++killed;
            break;
        }
      }
      Barrier(fs, files, dirs);
      host::Check(fs.Delete(journal), "delete", journal);
      Report(run, "Finished the hand-offs of an interrupted run: " + Int_to_Str(published) +
                      " published, " + Int_to_Str(removed) + " removed from the queue, " +
                      Int_to_Str(rewritten) + " files rewritten, " + Int_to_Str(marked) +
                      " messages marked sent, " + Int_to_Str(killed) + " killed.");
    }
  }
  for (int slot = 1; slot <= FeedCount(run); ++slot)
    if (HasOutbound(run.Feed(slot))) RemoveStaleTemporaries(run, run.Feed(slot).FTPOutPath);
  RemoveStaleTemporaries(run, run.PacketPath);
  RemoveStaleTemporaries(run, run.QuePath);
  std::string home = run.DefaultPath;
  if (!home.empty() && (home.back() == '\\' || home.back() == '/')) home.pop_back();
  RemoveStaleTemporaries(run, home.empty() ? std::string(".") : home);
}

BatchScope::BatchScope(Run& run) : run_(run) {
  if (!run_.batch) {
    own_ = std::make_unique<Batch>(run_);
    run_.batch = own_.get();
  }
}

BatchScope::~BatchScope() {
  if (!own_) return;
  run_.batch = nullptr;
  own_.reset();
  // Left by a stage that did not end normally; what it said is still said.
  try {
    if (run_.Holding) ReleaseHeld(run_);
  } catch (const host::IoError&) {
  }
}

void BatchScope::Done() {
  if (own_) own_->Commit();
}

}  // namespace kestrix
