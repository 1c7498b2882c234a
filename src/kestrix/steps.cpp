#include "kestrix/steps.h"

#include <functional>

#include "host/dos_text.h"
#include "host/io_error.h"
#include "kestrix/take_aside.h"
#include "toolkit/files.h"

namespace kestrix {
namespace {

using Kind = JournalEntry::Kind;

// Whether a step's staged data is still under its temporary name. That
// name goes only by the step itself: once it is gone, the step was done
// (a copy published may since have been fetched by its feed).
bool Staged(host::FileSystem& fs, const std::string& temp) {
  host::EntryInfo info;
  const int err = fs.Stat(temp, &info);
  if (err == host::DOS_FILE_NOT_FOUND || err == host::DOS_PATH_NOT_FOUND) return false;
  host::Check(err, "open", temp);
  return true;
}

// The whole of an open file.
int ReadOpenFile(host::FileSystem& fs, host::FileHandle file, std::string* bytes) {
  std::int64_t length = 0;
  if (int err = fs.Length(file, &length)) return err;
  return ReadAt(fs, file, 0, static_cast<std::size_t>(length), bytes);
}

bool StatOf(host::FileSystem& fs, const std::string& path, host::EntryInfo* info) {
  return fs.Stat(path, info) == host::DOS_OK && !info->directory;
}

// Whether a stored message is still the one a step was stamped with.
std::function<bool(const MsgRecord&, const host::EntryInfo&)> SameMessage(const FileStamp& stamp) {
  return [stamp](const MsgRecord& header, const host::EntryInfo& now) {
    return MessageStamp(header, now) == stamp;
  };
}

}  // namespace

FileStamp MessageStamp(const MsgRecord& header, const host::EntryInfo& info) {
  MsgRecord h = header;
  h.SetWord(Attrib, 0);
  return FileStamp::Of(
      info, Crc32(std::string_view(reinterpret_cast<const char*>(h.raw.data()), h.raw.size())));
}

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

std::string FailedCall(const host::IoError& error) {
  return "Warning: " + error.place + " failed: DOS error " + std::to_string(error.code) + "!";
}

Replay::Replay(host::FileSystem& fs, host::Clock& clock, const std::vector<JournalEntry>& entries,
               StepReporter& reporter, DirectoryCheck held)
    : fs_(fs),
      clock_(clock),
      entries_(entries),
      reporter_(reporter),
      held_(std::move(held)),
      outcome_(entries.size(), Outcome::Skipped) {
  for (std::size_t j = 0; j < entries_.size(); ++j) {
    const Kind k = entries_[j].kind;
    if (k != Kind::Publish && k != Kind::PublishOver && k != Kind::Rewrite) continue;
    if (const JournalEntry* aside = AsideOf(entries_[j])) takenFor_[IndexOf(*aside)].push_back(j);
  }
}

void Replay::Run() {
  for (; next_ < entries_.size(); ++next_) {
    const std::size_t i = next_;
    const JournalEntry& e = entries_[i];
    try {
      outcome_[i] = Apply(i);
    } catch (const host::IoError& error) {
      const bool handled = reporter_.Failed(i, error);
      // A source taken aside for a copy that did not go out goes back
      // under its name at once: the mailer sees it queued, as it is, and a
      // retry (the take-aside comes just before) takes it aside anew.
      if (const JournalEntry* aside = AsideOf(e);
          !handled && aside && (e.kind == Kind::Publish || e.kind == Kind::PublishOver)) {
        const std::size_t a = IndexOf(*aside);
        if (Out(outcome_[a])) {
          AsideReport report;
          try {
            PutBack(fs_, *aside, &report, held_);
          } catch (const host::IoError&) {
          }
          // Taken aside again, and published, by a retry.
          outcome_[a] = Outcome::Skipped;
          next_ = a;
        }
      }
      if (!handled) throw;
      outcome_[i] = Outcome::Failed;
    }
    const bool staged = e.kind == Kind::Publish || e.kind == Kind::PublishOver ||
                        e.kind == Kind::Rewrite || e.kind == Kind::Replace;
    if (!Out(outcome_[i])) {
      if (staged) leftovers_.push_back(e.temp);
      continue;
    }
    dirs_.insert(host::DosParent(e.path));
    if (e.kind == Kind::MarkSent && outcome_[i] == Outcome::Done) files_[e.path] = e.path;
  }
}

void Replay::Say(std::size_t i, const std::vector<std::string>& notes,
                 const std::vector<std::string>& warnings) {
  for (const std::string& line : notes) reporter_.Note(i, line);
  if (!warnings.empty()) reporter_.Warn(i, warnings);
}

const JournalEntry* Replay::AsideOf(const JournalEntry& e) const {
  for (std::size_t a : e.after)
    if (entries_[a].kind == Kind::TakeAside || entries_[a].kind == Kind::TakeAsideQueue)
      return &entries_[a];
  return nullptr;
}

bool Replay::GoneOutFor(std::size_t i) const {
  auto it = takenFor_.find(i);
  if (it == takenFor_.end()) return false;
  for (std::size_t j : it->second)
    if (!Staged(fs_, entries_[j].temp)) return true;
  return false;
}

Outcome Replay::Apply(std::size_t i) {
  const JournalEntry& e = entries_[i];
  for (std::size_t a : e.after) {
    if (Out(outcome_[a])) continue;
    // A file taken out of the way for a publication that did not come
    // goes back under its name.
    if (e.kind == Kind::Remove) {
      if (const JournalEntry* aside = AsideOf(e); aside && Out(outcome_[IndexOf(*aside)])) {
        AsideReport report;
        PutBack(fs_, *aside, &report, held_);
        Say(i, report.notes, report.warnings);
      }
    }
    return Outcome::Skipped;
  }
  host::EntryInfo info;
  switch (e.kind) {
    case Kind::Publish:
    case Kind::PublishOver:
      return Publish(i);
    case Kind::TakeAside:
    case Kind::TakeAsideQueue: {
      // A copy of what it took is published (or its queue file rewritten):
      // a run that stopped took it aside first, whatever has its name now
      // (the mailer queues anew under old names).
      if (GoneOutFor(i)) return Outcome::NotNeeded;
      AsideReport report;
      const Taken taken = TakeAside(fs_, clock_, e, &report, held_);
      if (taken == Taken::Changed)
        report.notes.push_back(
            e.kind == Kind::TakeAsideQueue
                ? e.path + " changed while it was read; its items stay queued for the next run."
                : e.path + " changed while it was exported; it stays queued for the next run.");
      Say(i, report.notes, report.warnings);
      if (taken == Taken::Busy) busy_.insert(i);
      if (taken == Taken::Aside) return Outcome::Done;
      return taken == Taken::Already ? Outcome::NotNeeded : Outcome::Declined;
    }
    case Kind::Rewrite:
      return Rewrite(i);
    case Kind::Replace: {
      if (!Staged(fs_, e.temp)) return Outcome::NotNeeded;
      host::EntryInfo current;
      bool there = StatOf(fs_, e.path, &current);
      // Changed by someone else since it was read: what it holds now stays.
      bool same = e.stamp ? there && e.stamp->Matches(current) : !there;
      if (!same) return Outcome::Declined;
      host::Check(fs_.Rename(e.temp, e.path), "rename", e.path);
      return Outcome::Done;
    }
    case Kind::Remove: {
      const JournalEntry* aside = AsideOf(e);
      if (!aside) return Outcome::NotNeeded;
      // What a writer adds to a queue file's old self until it is opened
      // alone at its removal goes to the queue file under its name.
      constexpr int kRounds = 3;
      bool removed = false;
      for (int round = 1;; ++round) {
        AddLateLines(e, *aside);
        auto up = takenUp_.find(aside->temp);
        bool grew = false;
        AsideReport report;
        removed =
            RemoveAside(fs_, clock_, *aside, &report,
                        up == takenUp_.end() || round == kRounds ? -1 : up->second, &grew, held_);
        Say(i, report.notes, report.warnings);
        if (!grew) break;
      }
      return removed ? Outcome::Done : Outcome::NotNeeded;
    }
    case Kind::Kill:
      return KillIf(fs_, e.path, SameMessage(*e.stamp)) ? Outcome::Done : Outcome::NotNeeded;
    case Kind::MarkSent:
      // Setting the bit again does no harm: a message marked before the
      // stop is marked once more.
      return MarkSentIf(fs_, e.path, SameMessage(*e.stamp)) ? Outcome::Done : Outcome::NotNeeded;
  }
  return Outcome::NotNeeded;
}

void Replay::AddLateLines(const JournalEntry& e, const JournalEntry& aside) {
  // A line a writer added to the old queue file after its rewrite took it
  // up (it had found the file under its name a moment before the
  // take-aside) is added to the queue file under its name, as the writer
  // adds one.
  auto up = takenUp_.find(aside.temp);
  if (up == takenUp_.end()) return;
  std::string whole;
  if (ReadWholeFile(fs_, aside.temp, &whole) != host::DOS_OK ||
      static_cast<std::int64_t>(whole.size()) <= up->second)
    return;
  AppendTo(e.path, whole.substr(static_cast<std::size_t>(up->second)));
  up->second = static_cast<std::int64_t>(whole.size());
}

void Replay::AppendTo(const std::string& path, const std::string& late) {
  host::ScopedFile q(fs_);
  int err = fs_.Open(path, host::OpenMode::ReadWrite, &q.handle);
  if (err == host::DOS_FILE_NOT_FOUND) err = fs_.Open(path, host::OpenMode::Create, &q.handle);
  host::Check(err, "open", path);
  std::int64_t end = 0;
  host::Check(fs_.Length(q.handle, &end), "read", path);
  host::Check(fs_.Seek(q.handle, end), "write", path);
  std::size_t put = 0;
  host::Check(fs_.Write(q.handle, late.data(), late.size(), &put), "write", path);
  if (put < late.size()) throw host::IoError{host::DOS_DISK_WRITE_ERROR, "write " + path};
  host::Check(fs_.Sync(q.handle), "sync", path);
  host::Check(q.Close(), "close", path);
}

void Replay::CatchUp(std::size_t i, host::FileHandle old, std::size_t read) {
  const JournalEntry& e = entries_[i];
  const bool alone = WaitAlone(fs_, clock_, old, e.path);
  std::int64_t length = 0;
  host::Check(fs_.Length(old, &length), "read", e.path);
  if (length > static_cast<std::int64_t>(read)) {
    std::string late;
    host::Check(ReadAt(fs_, old, static_cast<std::int64_t>(read),
                       static_cast<std::size_t>(length) - read, &late),
                "read", e.path);
    AppendTo(e.path, late);
  }
  if (!alone)
    reporter_.Warn(i, {"Warning: " + e.path + " was held open by another program as it was " +
                       "rewritten; what that program writes into it now is lost!"});
}

Outcome Replay::Publish(std::size_t i) {
  const JournalEntry& e = entries_[i];
  if (!Staged(fs_, e.temp)) return Outcome::NotNeeded;
  host::EntryInfo info;
  // A source that stays where it is must still be the file copied (a
  // source taken aside was looked at there).
  if (!e.source.empty() && !AsideOf(e) &&
      !(StatOf(fs_, e.source, &info) && e.sourceStamp->Matches(info))) {
    reporter_.Note(i,
                   e.source + " changed while it was exported; it stays queued for the next run.");
    return Outcome::Declined;
  }
  if (e.kind == Kind::PublishOver) {
    host::Check(fs_.Rename(e.temp, e.path), "rename", e.path);
    return Outcome::Done;
  }
  // Never over another file: one that came under that name since the name
  // was chosen (another feed's upload, the mailer's own traffic) stays.
  const int err = fs_.RenameNew(e.temp, e.path);
  if (err == host::DOS_FILE_EXISTS) {
    reporter_.Note(i, e.path + " is taken; " + (e.source.empty() ? e.temp : e.source) +
                          " stays queued for the next run.");
    return Outcome::Declined;
  }
  host::Check(err, "rename", e.path);
  return Outcome::Done;
}

Outcome Replay::Rewrite(std::size_t i) {
  const JournalEntry& e = entries_[i];
  if (!Staged(fs_, e.temp)) return Outcome::NotNeeded;
  int err = host::DOS_OK;
  // The new content is the lines that stay, then what was added to the
  // file before it was taken aside, then what its writer has put under its
  // name since: written afresh each time, so that a redo gives the same.
  std::string added;
  if (const JournalEntry* aside = AsideOf(e)) {
    std::string whole;
    host::Check(ReadWholeFile(fs_, aside->temp, &whole), "open", aside->temp);
    takenUp_[aside->temp] = static_cast<std::int64_t>(whole.size());
    if (whole.size() > static_cast<std::size_t>(aside->stamp->size))
      added = whole.substr(static_cast<std::size_t>(aside->stamp->size));
  }
  constexpr int kTries = 3;
  // Windows replaces no file that is open, this rewrite's own handle
  // included: refused, the rename is tried again at once without that
  // handle, and, where another program has the file open (D'Bridge
  // appending a line), again once it has read what was written meanwhile:
  // for a fifth of a second. A file replaced when nobody had it open has no
  // writer to catch up with.
  constexpr int kHeldRenames = 40;
  int heldRenames = 0;
  for (int tried = 1;; ++tried) {
    std::string since;
    host::ScopedFile held(fs_);
    bool proven = false;
    err = OpenAloneSoon(fs_, clock_, e.path, &held.handle, &proven);
    const bool busy = err == host::DOS_SHARING_VIOLATION;
    if (busy) err = fs_.Open(e.path, host::OpenMode::Read, &held.handle);
    const bool there = err == host::DOS_OK;
    if (!there && err != host::DOS_FILE_NOT_FOUND) host::Check(err, "open", e.path);
    if (there) {
      host::Check(ReadOpenFile(fs_, held.handle, &since), "read", e.path);
    }
    {
      host::ScopedFile temp(fs_);
      host::Check(fs_.Open(e.temp, host::OpenMode::ReadWrite, &temp.handle), "open", e.temp);
      host::Check(fs_.Truncate(temp.handle, e.stamp->size), "write", e.temp);
      host::Check(fs_.Seek(temp.handle, e.stamp->size), "write", e.temp);
      const std::string tail = added + since;
      std::size_t put = 0;
      host::Check(fs_.Write(temp.handle, tail.data(), tail.size(), &put), "write", e.temp);
      if (put < tail.size()) throw host::IoError{host::DOS_DISK_WRITE_ERROR, "write " + e.temp};
      host::Check(fs_.Sync(temp.handle), "sync", e.temp);
      host::Check(temp.Close(), "close", e.temp);
      if (e.stamp->size == 0 && tail.empty()) {
        // Nothing is left in it: it goes.
        host::Check(fs_.Delete(e.temp), "delete", e.temp);
        return Outcome::Done;
      }
    }
    if (there || tried == kTries) {
      err = fs_.Rename(e.temp, e.path);
      const auto refused = [](int code) {
        return code == host::DOS_SHARING_VIOLATION || code == host::DOS_ACCESS_DENIED;
      };
      if (refused(err) && there) {
        held.Close();
        err = fs_.Rename(e.temp, e.path);
        if (err == host::DOS_OK) return Outcome::Done;
      }
      if (refused(err) && heldRenames++ < kHeldRenames) {
        clock_.Sleep(5);
        continue;
      }
      host::Check(err, "rename", e.path);
      // A writer that opened the file replaced before the rename (it
      // waited for the hold, or had it open) writes into a file that has no
      // name now: what it writes goes to the file under the name.
      if (there && (proven || busy)) CatchUp(i, held.handle, since.size());
      return Outcome::Done;
    }
    err = fs_.RenameNew(e.temp, e.path);
    if (err != host::DOS_FILE_EXISTS) {
      host::Check(err, "rename", e.path);
      return Outcome::Done;
    }
  }
}

}  // namespace kestrix
