// What each step of a batch's journal does, the same in the commit that
// wrote it and in the recovery of a commit that was stopped: each step looks
// first whether it is still to be done, and one that waits for a
// publication is done only once that publication is out.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fidonet/message.h"
#include "host/host.h"
#include "kestrix/journal.h"

namespace kestrix {

enum class Outcome {
  Done,       // done now
  NotNeeded,  // done already, or no longer meant (the file changed or went)
  Skipped,    // a publication it waits for is not out
  Failed,     // it could not be done; for a publication, its copy is gone
};

// True when the publication with this outcome is out under its real name.
inline bool Out(Outcome o) {
  return o == Outcome::Done || o == Outcome::NotNeeded;
}

// Does entry `e`, given the outcomes of the entries before it. A failure of
// the disk throws host::IoError.
Outcome ApplyStep(host::FileSystem& fs, const JournalEntry& e, const std::vector<Outcome>& before);

// A stored message's stamp: its version is its header but for the
// attribute word, which marking it sent changes.
FileStamp MessageStamp(const MsgRecord& header, const host::EntryInfo& info);

// The files whose data a step with this outcome leaves to be made durable,
// and the directories whose entries it changes (or may have changed before
// a stop: a step found done already is made durable again).
void Touched(const JournalEntry& e, Outcome outcome, std::map<std::string, std::string>* files,
             std::set<std::string>* dirs);

// Makes the data of these files (each named in a failure by what it is for)
// and the entries of these directories durable, with one flush per file
// system where the host can. A failure is unhandled.
void Barrier(host::FileSystem& fs, const std::map<std::string, std::string>& files,
             const std::set<std::string>& dirs);

}  // namespace kestrix
