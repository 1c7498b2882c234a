#include "kestrix/batch.h"

#include <algorithm>

#include "fidonet/message.h"
#include "host/dos_text.h"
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
  return host::DosKey(path);
}

// The directory that holds a file. A queue line may name a file with
// separators, "." or ".." after or within it ("C:\\FILES\\X.PKT\\.",
// "C:\\FILES\\SUB\\..\\X.PKT"), which Windows and the memory disk take for the
// file itself: the text is taken apart as they take it, so that the file is
// never taken for a directory to flush.
std::string DirectoryOf(const std::string& path) {
  host::DosNames split = host::SplitDosNames(path);
  std::string dir = split.start;
  for (std::size_t i = 0; i + 1 < split.names.size(); ++i) dir += split.names[i] + '\\';
  return dir.empty() ? std::string(".") : dir;
}

bool StatOf(host::FileSystem& fs, const std::string& path, host::EntryInfo* info) {
  return fs.Stat(path, info) == host::DOS_OK && !info->directory;
}

// A stored message's version: its header but for the attribute word, which
// marking it sent changes.
std::int64_t MessageVersion(MsgRecord header) {
  header.SetWord(Attrib, 0);
  return Crc32(
      std::string_view(reinterpret_cast<const char*>(header.raw.data()), header.raw.size()));
}

// A stored message's stamp, through one open; false when it is not there or
// shorter than a header.
bool StampOfMessage(host::FileSystem& fs, const std::string& path, FileStamp* stamp) {
  MsgRecord header;
  host::EntryInfo info;
  if (ReadHeader(fs, path, &header, &info) != HeaderStatus::Ok) return false;
  *stamp = FileStamp::Of(info, MessageVersion(header));
  return true;
}

// Makes the data of these files and the entries of these directories
// durable, with one flush per file system where the host can. A file is
// named in a failure by what it is for (a temporary by its target).
void Barrier(host::FileSystem& fs, const std::map<std::string, std::string>& files,
             const std::set<std::string>& dirs) {
  if (files.empty() && dirs.empty()) return;
  std::vector<std::string> paths, directories(dirs.begin(), dirs.end());
  for (const auto& [file, name] : files) paths.push_back(file);
  std::string failed;
  if (int err = fs.Flush(paths, directories, &failed)) {
    auto named = files.find(failed);
    host::Check(err, "sync", named == files.end() ? failed : named->second);
  }
}

// The whole content of an open file made `bytes`: COPY_OK, or COPY_DISK_FULL.
std::uint8_t WriteAll(host::FileSystem& fs, host::FileHandle file, const std::string& path,
                      std::string_view bytes) {
  host::Check(fs.Truncate(file, 0), "write", path);
  host::Check(fs.Seek(file, 0), "write", path);
  std::size_t put = 0;
  host::Check(fs.Write(file, bytes.data(), bytes.size(), &put), "write", path);
  return put == bytes.size() ? COPY_OK : COPY_DISK_FULL;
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

// Writes the file; the caller makes it durable.
void WriteWhole(host::FileSystem& fs, const std::string& path, std::string_view bytes) {
  host::ScopedFile file(fs);
  host::Check(fs.Open(path, host::OpenMode::Create, &file.handle), "create", path);
  std::size_t put = 0;
  host::Check(fs.Write(file.handle, bytes.data(), bytes.size(), &put), "write", path);
  if (put < bytes.size()) throw host::IoError{host::DOS_DISK_WRITE_ERROR, "write " + path};
  host::Check(file.Close(), "close", path);
}

// The files whose data a step leaves to be made durable, and the
// directories whose entries it changes.
void Touched(const JournalEntry& e, std::map<std::string, std::string>* files,
             std::set<std::string>* dirs) {
  dirs->insert(DirectoryOf(e.path));
  if (e.kind == Kind::MarkSent) (*files)[e.path] = e.path;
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
      host::Check(fs.Rename(e.temp, e.path), "rename", e.path);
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
      host::Check(fs.Rename(e.temp, e.path), "rename", e.path);
      return true;
    }
    case Kind::Remove:
      if (!StatOf(fs, e.path, &info) || !e.stamp->Matches(info)) return false;
      host::Check(fs.Delete(e.path), "delete", e.path);
      return true;
    case Kind::Kill: {
      FileStamp now;
      if (!StampOfMessage(fs, e.path, &now) || now != *e.stamp) return false;
      host::Check(fs.Delete(e.path), "delete", e.path);
      return true;
    }
    case Kind::MarkSent: {
      // Setting the bit again does no harm: a message marked before the
      // stop is marked once more.
      return MarkSentIf(fs, e.path, [&](const MsgRecord& header, const host::EntryInfo& now) {
        return FileStamp::Of(now, MessageVersion(header)) == *e.stamp;
      });
    }
  }
  return false;
}

Batch::Batch(Run& run) : run_(run) {}

Batch::~Batch() {
  // Once its journal is down, a batch is the next run's to finish: what it
  // staged stays where the journal says.
  if (!entries_.empty() && !journaled_) Discard();
}

void Batch::Discard() {
  // Nothing of the batch is promised anywhere yet: its temporaries go, and
  // the items stay queued. The lines held back for it would tell of exports
  // that did not happen.
  for (const auto& [index, file] : unnamed_) run_.host.fs.Close(file);
  for (const JournalEntry& e : entries_)
    if (!e.temp.empty()) run_.host.fs.Delete(e.temp);
  Clear();
  run_.Held.clear();
  run_.Holding = false;
}

void Batch::Clear() {
  unnamed_.clear();
  entries_.clear();
  failure_.clear();
  publishing_.clear();
  changing_.clear();
}

void Batch::Hold() {
  run_.Holding = true;
}

void Batch::Add(JournalEntry entry, std::vector<std::string> failure) {
  // Before the step's directory is written to at the commit; a staged file
  // was written already, into a directory prepared by Prepare.
  Prepare(DirectoryOf(entry.path));
  const std::string key = Key(entry.path);
  (entry.kind == Kind::Publish ? publishing_ : changing_)[key] = entries_.size();
  entries_.push_back(std::move(entry));
  failure_.push_back(std::move(failure));
  Hold();
}

void Batch::Prepare(const std::string& directory) {
  if (prepared_.insert(Key(directory)).second) run_.host.fs.PrepareFlush(directory);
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
  // A source this batch removes is gone for every later line, as it would
  // be had the first line's removal been done at once.
  auto removed = changing_.find(Key(source));
  if (removed != changing_.end() && (entries_[removed->second].kind == Kind::Remove ||
                                     entries_[removed->second].kind == Kind::Kill))
    return COPY_NO_SOURCE;
  host::FileSystem& fs = run_.host.fs;
  Prepare(DirectoryOf(target));
  // Where the host can, the copy has no name at all until the commit has
  // made it durable: no stop can leave a part of it behind.
  host::FileHandle file;
  if (unnamed_.size() < kMaxUnnamed &&
      fs.CreateUnnamed(DirectoryOf(target), &file) == host::DOS_OK) {
    std::uint8_t result = COPY_NO_TARGET;
    try {
      result = StageCopyInto(fs, source, target, file, size);
    } catch (...) {
      fs.Close(file);
      throw;
    }
    if (result != COPY_OK) {
      fs.Close(file);
      return result;
    }
    Add({Kind::Publish, target, CopyTempName(target), std::nullopt});
    unnamed_[entries_.size() - 1] = file;
    return COPY_OK;
  }
  std::uint8_t result = StageCopy(fs, source, target, size);
  if (result == COPY_OK) Add({Kind::Publish, target, CopyTempName(target), std::nullopt});
  return result;
}

std::uint8_t Batch::Replace(const std::string& path, std::string_view bytes,
                            std::vector<std::string> failure) {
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
  Prepare(DirectoryOf(path));
  // The new content waits without a name where the host allows, like a copy.
  auto unnamed = known == changing_.end() ? unnamed_.end() : unnamed_.find(known->second);
  host::FileHandle file;
  bool fresh = false;
  if (unnamed == unnamed_.end() && known == changing_.end() && unnamed_.size() < kMaxUnnamed &&
      fs.CreateUnnamed(DirectoryOf(path), &file) == host::DOS_OK)
    fresh = true;
  std::uint8_t result = COPY_OK;
  if (fresh || unnamed != unnamed_.end()) {
    if (!fresh) file = unnamed->second;
    try {
      result = WriteAll(fs, file, path, bytes);
    } catch (...) {
      fs.Close(file);
      if (!fresh) {
        unnamed_.erase(unnamed);
        entries_[known->second].temp.clear();
      }
      throw;
    }
    if (result != COPY_OK) {
      fs.Close(file);
      if (!fresh) unnamed_.erase(unnamed);
    }
  } else {
    result = StageFile(fs, path, bytes);
  }
  if (result == COPY_OK && known == changing_.end()) {
    Add({Kind::Replace, path, CopyTempName(path), stamp}, std::move(failure));
    if (fresh) unnamed_[entries_.size() - 1] = file;
  }
  // The content staged for it earlier has gone with the failed one: the
  // file stays as it is.
  if (result != COPY_OK && known != changing_.end()) entries_[known->second].temp.clear();
  return result;
}

void Batch::Remove(const std::string& path, std::vector<std::string> failure) {
  host::EntryInfo info;
  if (!StatOf(run_.host.fs, path, &info)) return;
  Add({Kind::Remove, path, "", FileStamp::Of(info)}, std::move(failure));
}

bool Batch::CanRemove(const std::string& path) {
  host::EntryInfo info;
  return StatOf(run_.host.fs, path, &info) && !info.readOnly;
}

void Batch::Checkpoint() {
  // A whole run is one batch as a rule: the syncs do not grow with the
  // items. Only a run of tens of thousands of steps is cut, so that the
  // journal stays a few megabytes. Copies beyond the unnamed ones that may
  // be open at once wait under their hidden names instead.
  constexpr std::size_t kMaxSteps = 65536;
  if (entries_.size() >= kMaxSteps) Commit();
}

void Batch::MarkSent(const std::string& path) {
  FileStamp stamp;
  if (StampOfMessage(run_.host.fs, path, &stamp)) Add({Kind::MarkSent, path, "", stamp});
}

void Batch::Kill(const std::string& path) {
  FileStamp stamp;
  if (StampOfMessage(run_.host.fs, path, &stamp)) Add({Kind::Kill, path, "", stamp});
}

void Batch::Commit() {
  host::FileSystem& fs = run_.host.fs;
  if (entries_.empty()) {
    if (run_.Holding) ReleaseHeld(run_);
    return;
  }
  // Publications first, then what follows from them, each in its order.
  std::vector<JournalEntry> steps;
  std::vector<const std::vector<std::string>*> failures;
  std::vector<std::pair<host::FileHandle, std::string>> toName;  // unnamed: the name it gets
  for (int publications = 1; publications >= 0; --publications) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const JournalEntry& e = entries_[i];
      if ((e.kind == Kind::Publish) != (publications == 1)) continue;
      if (e.kind == Kind::Replace && e.temp.empty()) continue;  // its staging failed
      auto file = unnamed_.find(i);
      if (file != unnamed_.end()) toName.emplace_back(file->second, e.temp);
      steps.push_back(e);
      failures.push_back(&failure_[i]);
    }
  }

  const std::string journal = JournalPath(run_);
  try {
    // 1. The data of every staged file, and its temporary name, durable. A
    // file without a name yet gets its hidden name only once its data is
    // durable (its file system is flushed whole), and that name is made
    // durable before the journal may speak of it.
    std::map<std::string, std::string> files;
    std::set<std::string> dirs, named;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const JournalEntry& e = steps[i];
      if (e.temp.empty()) continue;
      dirs.insert(DirectoryOf(e.temp));
      bool unnamed = std::any_of(toName.begin(), toName.end(),
                                 [&](const auto& n) { return n.second == e.temp; });
      if (!unnamed) files[e.temp] = e.path;
    }
    Barrier(fs, files, dirs);
    for (const auto& [file, temp] : toName) {
      host::Check(fs.LinkUnnamed(file, temp), "create", temp);
      named.insert(DirectoryOf(temp));
    }
    for (const auto& [index, file] : unnamed_)
      host::Check(fs.Close(file), "close", entries_[index].path);
    unnamed_.clear();
    Barrier(fs, {}, named);
    // 2. The journal, durable before the first name appears.
    fs.PrepareFlush(DirectoryOf(journal));
    WriteWhole(fs, journal, EncodeJournal(steps));
    Barrier(fs, {{journal, journal}}, {DirectoryOf(journal)});
  } catch (...) {
    Discard();
    throw;
  }
  journaled_ = true;
  // 3. From here a stop leaves the journal, and the next run finishes. A
  // step that the stages would have warned about fails with their warning;
  // any other failure is unhandled, and the journal stays for the next run.
  std::map<std::string, std::string> files;
  std::set<std::string> dirs;
  std::vector<std::vector<std::string>> warnings;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    try {
      RedoStep(fs, steps[i]);
    } catch (const host::IoError&) {
      if (failures[i]->empty()) throw;
      warnings.push_back(*failures[i]);
      if (!steps[i].temp.empty()) fs.Delete(steps[i].temp);  // what it held stays unsaid
    }
    Touched(steps[i], &files, &dirs);
  }
  Barrier(fs, files, dirs);
  host::Check(fs.Delete(journal), "delete", journal);
  journaled_ = false;
  Clear();
  for (const std::vector<std::string>& lines : warnings) {
    for (const std::string& line : lines) Log(run_, line);
    for (const std::string& line : lines) Show(run_, line);
    run_.Warnings = true;
  }
  ReleaseHeld(run_);
}

namespace {

// Hidden temporaries of this program's own form, ".name.tmp", that only a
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

// Keeps a journal that cannot be finished under the first free name
// KESTRIX.J01 to .J99, so that it is looked at, not redone, and says so.
void SetAside(Run& run, const std::string& journal, const std::string& warning) {
  host::FileSystem& fs = run.host.fs;
  std::string aside;
  for (int n = 1; n <= 99 && aside.empty(); ++n) {
    std::string name = run.DefaultPath + "KESTRIX.J" + (n < 10 ? "0" : "") + std::to_string(n);
    if (!Exist(fs, name)) aside = name;
  }
  if (aside.empty() || fs.Rename(journal, aside) != host::DOS_OK) {
    fs.Delete(journal);
    aside = "(none: it could not be kept)";
  }
  Report(run, warning + aside + "!");
  run.Warnings = true;
}

void FinishJournal(Run& run);

}  // namespace

void RecoverBatch(Run& run) {
  FinishJournal(run);
  for (int slot = 1; slot <= FeedCount(run); ++slot)
    if (HasOutbound(run.Feed(slot))) RemoveStaleTemporaries(run, run.Feed(slot).FTPOutPath);
  RemoveStaleTemporaries(run, run.PacketPath);
  RemoveStaleTemporaries(run, run.QuePath);
  std::string home = run.DefaultPath;
  if (!home.empty() && (home.back() == '\\' || home.back() == '/')) home.pop_back();
  RemoveStaleTemporaries(run, home.empty() ? std::string(".") : home);
}

namespace {

// Finishes the batch of a journal an earlier run left, or sets it aside.
void FinishJournal(Run& run) {
  host::FileSystem& fs = run.host.fs;
  const std::string journal = JournalPath(run);
  int err = 0;
  std::string bytes = ReadWhole(fs, journal, &err);
  if (err == host::DOS_OK) {
    auto steps = DecodeJournal(bytes);
    if (!steps) {
      // Never guessed at: the batch's sources stay queued and go again.
      SetAside(run, journal, "Warning: Journal " + journal + " cannot be read; kept as ");
    } else {
      int published = 0, removed = 0, rewritten = 0, marked = 0, killed = 0;
      std::map<std::string, std::string> files;
      std::set<std::string> dirs;
      for (const JournalEntry& e : *steps) {
        bool done = false;
        try {
          done = RedoStep(fs, e);
        } catch (const host::IoError& failure) {
          // A step that cannot be done now is not tried at every run start:
          // what it left undone goes as if no journal had been kept.
          SetAside(run, journal,
                   "Warning: The interrupted run's step " + failure.place + " failed; journal " +
                       journal + " kept as ");
          return;
        }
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
      try {
        Barrier(fs, files, dirs);
      } catch (const host::IoError& failure) {
        SetAside(run, journal,
                 "Warning: The interrupted run's step " + failure.place + " failed; journal " +
                     journal + " kept as ");
        return;
      }
      host::Check(fs.Delete(journal), "delete", journal);
      Report(run, "Finished the hand-offs of an interrupted run: " + Int_to_Str(published) +
                      " published, " + Int_to_Str(removed) + " removed from the queue, " +
                      Int_to_Str(rewritten) + " files rewritten, " + Int_to_Str(marked) +
                      " messages marked sent, " + Int_to_Str(killed) + " killed.");
    }
  }
}

}  // namespace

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
