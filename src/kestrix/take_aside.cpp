#include "kestrix/take_aside.h"

#include <memory>

#include "host/dos_text.h"
#include "host/io_error.h"
#include "kestrix/log.h"
#include "kestrix/own_files.h"
#include "toolkit/files.h"

namespace kestrix {
namespace {

using Kind = JournalEntry::Kind;

// A writer holds a file for moments: a few tries a few milliseconds apart.
constexpr int kBusyTries = 20;
constexpr int kBusyWaitMs = 5;

std::string KeptAsideWarning(const JournalEntry& e) {
  return "Warning: " + e.path + " was taken aside as " + e.temp +
         ", and a new file has its name; it stays there until that name is free!";
}

// Renames the file aside back to its name, unless a file has that name.
bool BackUnderItsName(host::FileSystem& fs, const JournalEntry& e, AsideReport* report) {
  // Under the name it had, in the case it had it.
  const int err = fs.RenameNew(e.temp, AsideOwner(e.temp));
  if (err == host::DOS_FILE_EXISTS) {
    report->warnings.push_back(KeptAsideWarning(e));
    return false;
  }
  host::Check(err, "rename", e.temp);
  return true;
}

// What the directory of `path` is now; where it is Lost, a warning ending
// in `then`.
DirState Look(const DirectoryCheck& held, const std::string& path, const std::string& then,
              AsideReport* report) {
  const DirState state = held ? held(path) : DirState::Free;
  if (state != DirState::Lost) return state;
  std::string dir = host::DosParent(path);
  if (dir.size() > 3 && dir.back() == '\\') dir.pop_back();
  report->warnings.push_back("Warning: " + dir +
                             " is no longer the directory it was when the run began; " + then);
  return state;
}

// Whether the directory of `path` may still be used.
bool Held(const DirectoryCheck& held, const std::string& path, const std::string& then,
          AsideReport* report) {
  return Look(held, path, then, report) != DirState::Lost;
}

}  // namespace

bool StillTheFile(host::FileSystem& fs, host::FileHandle file, const JournalEntry& e,
                  bool sameHandle) {
  host::EntryInfo now;
  host::Check(fs.Info(file, &now), "read", e.path);
  if (now.directory) return false;
  const FileStamp& stamp = *e.stamp;
  if (sameHandle) {
    now.device = stamp.device;
    now.inode = stamp.inode;
  }
  if (e.kind != Kind::TakeAsideQueue) return stamp.Matches(now);
  // A queue file may only have grown: its identity, and what was read of it.
  if (now.device != stamp.device || now.inode != stamp.inode || now.size < stamp.size) return false;
  std::string head;
  host::Check(ReadAt(fs, file, 0, static_cast<std::size_t>(stamp.size), &head), "read", e.path);
  return head.size() == static_cast<std::size_t>(stamp.size) &&
         Crc32(head) == static_cast<std::uint32_t>(stamp.version);
}

int OpenAloneSoon(host::FileSystem& fs, host::Clock& clock, const std::string& path,
                  host::FileHandle* file, bool* proven) {
  int err = host::DOS_OK;
  for (int tried = 1;; ++tried) {
    err = fs.OpenAlone(path, file, proven);
    if (err != host::DOS_SHARING_VIOLATION || tried == kBusyTries) return err;
    clock.Sleep(kBusyWaitMs);
  }
}

Taken TakeAside(host::FileSystem& fs, host::Clock& clock, const JournalEntry& e,
                AsideReport* report, const DirectoryCheck& held) {
  const std::string left = e.path + " is left where it is!";
  if (!Held(held, e.path, left, report)) return Taken::Moved;
  host::ScopedFile file(fs);
  bool proven = false;
  // Aside already: a run that stopped took it, and found it unchanged there.
  int err = fs.OpenAlone(e.temp, &file.handle, &proven);
  if (err == host::DOS_OK) {
    const bool same = StillTheFile(fs, file.handle, e);
    file.Close();
    return same ? Taken::Already : Taken::Changed;
  }
  if (err != host::DOS_FILE_NOT_FOUND && err != host::DOS_SHARING_VIOLATION)
    host::Check(err, "open", e.temp);
  err = OpenAloneSoon(fs, clock, e.path, &file.handle, &proven);
  // Neither under its name nor aside: its removal was done (by a run that
  // stopped after it), or another program took it away after its copy was
  // made whole. Either way the copy is all there is of it now.
  if (err == host::DOS_FILE_NOT_FOUND) return Taken::Already;
  if (err == host::DOS_PATH_NOT_FOUND) return Taken::Changed;
  if (err == host::DOS_SHARING_VIOLATION) {
    report->notes.push_back(e.path +
                            " is open in another program; it stays queued for the next run.");
    return Taken::Busy;
  }
  host::Check(err, "open", e.path);
  if (!StillTheFile(fs, file.handle, e)) return Taken::Changed;
  // Asked again at the last moment: a directory swapped since the first
  // look has none of its files renamed.
  const DirState dir = Look(held, e.path, left, report);
  if (dir == DirState::Lost) return Taken::Moved;
  err = fs.RenameNew(e.path, e.temp);
  if (err == host::DOS_FILE_EXISTS) {
    // Only a stopped run leaves a name aside, and the sweep puts it back
    // before anything is exported: this one came meanwhile.
    report->warnings.push_back("Warning: " + e.temp + " is there already; " + e.path +
                               " stays queued!");
    return Taken::Busy;
  }
  host::Check(err, "rename", e.path);
  if (dir == DirState::Held) {
    // Swapped in the instant between that look and the rename, the other
    // directory's file went aside: it goes back at once.
    host::EntryInfo aside;
    const FileStamp& stamp = *e.stamp;
    // A volume serial of 0 is one the host could not read (wine, for some
    // handles): then the file index alone tells.
    const int looked = fs.Stat(e.temp, &aside);
    if (looked != host::DOS_OK || aside.inode != stamp.inode ||
        (aside.device && stamp.device && aside.device != stamp.device)) {
      file.Close();
      BackUnderItsName(fs, e, report);
      report->warnings.push_back(
          "Warning: " + e.temp +
          (looked ? " could not be looked at (DOS error " + std::to_string(looked) + ")"
                  : std::string(" was not the file copied")) +
          "; it went back under its name, and " + left);
      return Taken::Moved;
    }
  }
  // Looked at once more where it is now: what was written to it up to the
  // rename is seen, and an open by another program begun meanwhile, which
  // found it under its old name, shows (where the host proves it).
  bool alone = !proven;
  if (proven) host::Check(fs.StillAlone(file.handle, &alone), "read", e.path);
  const bool same = StillTheFile(fs, file.handle, e, /*sameHandle=*/true);
  file.Close();
  if (same && alone) return Taken::Aside;
  BackUnderItsName(fs, e, report);
  if (!same) return Taken::Changed;
  report->notes.push_back(e.path +
                          " is open in another program; it stays queued for the next run.");
  return Taken::Busy;
}

bool RemoveAside(host::FileSystem& fs, host::Clock& clock, const JournalEntry& aside,
                 AsideReport* report, std::int64_t upTo, bool* grew, const DirectoryCheck& held) {
  // Its copy is out: left aside, it comes back under its name next run.
  const std::string stays = aside.temp + " stays aside, and what it held may be collected twice!";
  if (!Held(held, aside.temp, stays, report)) return false;
  host::ScopedFile file(fs);
  bool proven = false;
  int err = OpenAloneSoon(fs, clock, aside.temp, &file.handle, &proven);
  if (err == host::DOS_FILE_NOT_FOUND || err == host::DOS_PATH_NOT_FOUND) return false;
  if (err == host::DOS_SHARING_VIOLATION) {
    // Opened by a writer that found it under its old name just before it
    // was taken aside: what it writes must not go with the file. The next
    // run looks again.
    report->warnings.push_back("Warning: " + aside.temp + " is held open by another program; " +
                               "it is looked at again next run!");
    return false;
  }
  host::Check(err, "open", aside.temp);
  if (upTo >= 0) {
    std::int64_t length = 0;
    host::Check(fs.Length(file.handle, &length), "read", aside.temp);
    if (length > upTo) {
      if (grew) *grew = true;
      return false;
    }
  }
  // Written to since (a writer that had found it under its old name): it
  // goes back rather than lose what was written. A queue file counts as
  // unchanged while it holds what was read at its start; what was added
  // to it before it was taken aside went into its new content.
  if (!StillTheFile(fs, file.handle, aside)) {
    file.Close();
    if (Held(held, aside.temp, stays, report) && BackUnderItsName(fs, aside, report))
      report->warnings.push_back("Warning: " + aside.path +
                                 " was written to after its copy went out; it is queued again, "
                                 "and what it held before may go twice!");
    return false;
  }
  file.Close();
  if (!Held(held, aside.temp, stays, report)) return false;
  if (const int failed = fs.Delete(aside.temp)) {
    // Not to be deleted: back in the queue, where it goes again (its
    // warning says so) rather than sit aside where nothing sees it.
    fs.RenameNew(aside.temp, AsideOwner(aside.temp));
    throw host::IoError{failed, "delete " + aside.path};
  }
  return true;
}

bool WaitAlone(host::FileSystem& fs, host::Clock& clock, host::FileHandle file,
               const std::string& path) {
  constexpr int kTries = 200;  // a second in all
  bool alone = false;
  host::Check(fs.StillAlone(file, &alone), "read", path);
  for (int tried = 0; !alone && tried < kTries; ++tried) {
    host::Check(fs.LetIn(file), "read", path);
    clock.Sleep(kBusyWaitMs);
    host::Check(fs.HoldAgain(file, &alone), "read", path);
  }
  return alone;
}

void PutBack(host::FileSystem& fs, const JournalEntry& aside, AsideReport* report,
             const DirectoryCheck& held) {
  if (!Held(held, aside.temp, aside.temp + " stays aside until the next run!", report)) return;
  host::EntryInfo info;
  if (fs.Stat(aside.temp, &info) != host::DOS_OK || info.directory) return;
  BackUnderItsName(fs, aside, report);
}

void SweepAsides(host::FileSystem& fs, const std::string& dir, AsideReport* report) {
  if (dir.empty()) return;
  std::vector<std::pair<std::string, std::string>> left;
  auto search = fs.Find(dir + "\\*.DEL");
  host::DirEntry entry;
  while (search->Next(&entry)) {
    if (entry.directory) continue;
    std::optional<HiddenName> hidden = ParseHiddenName(entry.name);
    if (!hidden || hidden->kind != HiddenKind::Aside) continue;
    // Back under the name it had, in its own case.
    std::string stored;
    if (fs.StoredName(JoinPath(dir, entry.name), &stored) != host::DOS_OK) stored = entry.name;
    const std::string aside = JoinPath(dir, stored);
    left.emplace_back(aside, AsideOwner(aside));
  }
  // A feed's FTPIN is swept too, where the names are the feed's own choice.
  for (const auto& [aside, path] : left) {
    const int err = fs.RenameNew(aside, path);
    if (err == host::DOS_FILE_EXISTS) {
      report->warnings.push_back("Warning: " + Printable(aside) +
                                 " was left aside by an interrupted run, " +
                                 "and a new file has its name; it stays there for the sysop!");
    } else if (err != host::DOS_OK) {
      report->warnings.push_back("Warning: rename " + Printable(aside) + " failed: DOS error " +
                                 std::to_string(err) + "!");
    } else {
      report->warnings.push_back(
          "Warning: " + Printable(aside) + " was left aside by an interrupted run; " +
          "it is queued again as " + Printable(path) + ", and what it held may go twice!");
    }
  }
}

}  // namespace kestrix
