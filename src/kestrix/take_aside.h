// Taking a file out of the way of the program that writes it, before what
// was copied of it is published, and deleting it once that is out.
//
// D'Bridge adds a message to a packet, or a line to a queue file, by
// opening the file by its name, writing and closing it; an FTP server
// writes an upload the same way. Whatever such a writer puts into a file
// after this program has deleted it is lost. So a file that is to go once
// its copy is out is first renamed to ".NAME.del" beside itself, from where
// no writer that opens by name can reach it, and only while it is still the
// file that was copied and (where the host can prove it: a write lease on
// Linux, an open that shares nothing on Windows) no other program has it
// open. A writer that comes after finds no file of that name and makes a
// new one, which a later run sends.
//
// Calling sequence, each a step of the batch's journal (steps.h):
//
//   TakeAside    just before the publication; Changed or Busy: the
//                publication does not go, and the file stays queued
//   (publish the copy)
//   RemoveAside  once everything else of the batch is done, the file aside
//                deleted; one that is open again or was written to since
//                goes back under its name when that is free
//   PutBack      for a file taken aside whose publication did not go
//
// Every call is on plain FileSystem calls; a call that fails throws
// host::IoError naming the call and the path, for the caller to report.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/host.h"
#include "kestrix/journal.h"

namespace kestrix {

enum class Taken {
  Aside,    // renamed to its name aside and found unchanged there
  Already,  // found aside already (a stopped run took it), unchanged, or
            // gone altogether (its removal was done)
  Changed,  // not the file that was copied (or gone): it stays where it is
  Busy,     // another program has it open: it stays where it is
  Moved,    // its directory is no longer the one the run began with: nothing
            // there is touched
};

// What a take-aside or a removal has to say, besides its outcome: plain
// lines, and warnings that end the run with 1.
struct AsideReport {
  std::vector<std::string> notes;
  std::vector<std::string> warnings;
};

// What a directory is now to a step that would touch a file in it: one
// nobody swaps (Free), or one another program may swap for a link or
// another directory (a feed's FTPIN), still the one the run began with
// (Held) or not (Lost). Asked just before each look at, and each rename or
// removal of, a file there; none: every directory is Free.
enum class DirState { Free, Held, Lost };
using DirectoryCheck = std::function<DirState(const std::string& path)>;

// Takes entry e's file (kind TakeAside or TakeAsideQueue) aside to e.temp.
// Where `held` finds its directory Lost, nothing there is touched: Moved,
// with a warning.
Taken TakeAside(host::FileSystem& fs, host::Clock& clock, const JournalEntry& e,
                AsideReport* report, const DirectoryCheck& held = {});

// Deletes the file taken aside by `aside` (the TakeAside entry), true when
// it went. One that another program opened or wrote to after it was taken
// aside goes back under its name (or stays aside, with a warning, where a
// new file has that name): nothing a writer put in it is lost, and what it
// held before may go twice, which is said.
// `upTo` (a queue file's), when not negative, is how much of it is taken
// up: one that holds more when it is opened alone is left, with *grew.
// Where `held` finds its directory Lost, it stays aside for the next run
// (a warning).
bool RemoveAside(host::FileSystem& fs, host::Clock& clock, const JournalEntry& aside,
                 AsideReport* report, std::int64_t upTo = -1, bool* grew = nullptr,
                 const DirectoryCheck& held = {});

// Waits a while until no other program has the file of `file` open, first
// letting in an open that waits for the hold this handle has on it: true
// when, at the end, it is alone and held so. A writer that opened the file
// by a name it no longer has is done with it then.
bool WaitAlone(host::FileSystem& fs, host::Clock& clock, host::FileHandle file,
               const std::string& path);

// A file taken aside for a publication that did not go goes back under its
// name; where a new file has that name it stays aside, with a warning.
void PutBack(host::FileSystem& fs, const JournalEntry& aside, AsideReport* report,
             const DirectoryCheck& held = {});

// Whether the file as it stands is the one the entry was stamped with: the
// same file, size and time, or for a queue file, the same file with the
// bytes that were read at its start. `sameHandle` says the handle was
// found to be that file before, so only what it holds is looked at: a
// handle stays on its file, and some hosts no longer tell its volume once
// the file is renamed under it (wine reads a volume serial of 0 then).
bool StillTheFile(host::FileSystem& fs, host::FileHandle file, const JournalEntry& e,
                  bool sameHandle = false);

// Opens the file alone (FileSystem::OpenAlone), waiting a little while
// another program has it open, as a writer holds a file for moments only.
// DOS_SHARING_VIOLATION when it is still open elsewhere after that.
int OpenAloneSoon(host::FileSystem& fs, host::Clock& clock, const std::string& path,
                  host::FileHandle* file, bool* proven);

// The files a stopped run left aside that no journal speaks of any more,
// in the directory: each goes back under its name where that is free (what
// it held may then go twice, which is said), and is named in a warning
// every run where it is not.
void SweepAsides(host::FileSystem& fs, const std::string& dir, AsideReport* report);

}  // namespace kestrix
