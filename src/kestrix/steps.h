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
#include "host/io_error.h"
#include "kestrix/journal.h"
#include "kestrix/take_aside.h"

namespace kestrix {

enum class Outcome {
  Done,       // done now
  NotNeeded,  // done already, or no longer meant (the file changed or went)
  Skipped,    // a publication it waits for is not out
  Declined,   // not done, and what waits for it neither: its file changed, is
              // open in another program, or (a publication) its name is taken
  Failed,     // it could not be done; for a publication, its copy is gone
};

// True when the publication with this outcome is out under its real name.
inline bool Out(Outcome o) {
  return o == Outcome::Done || o == Outcome::NotNeeded;
}

// Receives what the steps have to say; the commit and the recovery each
// say it their way.
class StepReporter {
 public:
  virtual ~StepReporter() = default;
  // A plain line: a step that did not go, for a reason that is no fault.
  virtual void Note(std::size_t step, const std::string& line) = 0;
  // Warning lines; the run ends with 1.
  virtual void Warn(std::size_t step, const std::vector<std::string>& lines) = 0;
  // A host call of the step failed. True when that is reported and the
  // other steps go on; false leaves it unhandled (it is thrown on).
  virtual bool Failed(std::size_t step, const host::IoError& error) = 0;
};

// The one loop that does a journal's steps, in the commit that wrote the
// journal and in the recovery of one a stopped run left: each step looks
// first whether it is still to be done, and one that waits for another is
// done only once that is out.
class Replay {
 public:
  // `held`: what a take-aside, a removal aside and a putting back ask of
  // the directory they touch (take_aside.h).
  Replay(host::FileSystem& fs, host::Clock& clock, const std::vector<JournalEntry>& entries,
         StepReporter& reporter, DirectoryCheck held = {});
  // Does every step from the next on. A failure the reporter leaves
  // unhandled is thrown; a later call goes on from that step.
  void Run();
  bool Finished() const { return next_ == entries_.size(); }
  const std::vector<Outcome>& Outcomes() const { return outcome_; }
  // What the steps done leave to be made durable (Barrier).
  const std::map<std::string, std::string>& Files() const { return files_; }
  const std::set<std::string>& Dirs() const { return dirs_; }
  // Staged data no longer wanted: deleted only once the journal that names
  // it is gone, so that a temporary missing after a stop always means it
  // was published.
  const std::vector<std::string>& Leftovers() const { return leftovers_; }
  // Whether the step did not go because another program had its file open.
  bool Busy(std::size_t i) const { return busy_.count(i) > 0; }

 private:
  Outcome Apply(std::size_t i);
  // The take-aside entry among those entry e waits for, if any.
  const JournalEntry* AsideOf(const JournalEntry& e) const;
  // Whether what take-aside i took has gone out already.
  bool GoneOutFor(std::size_t i) const;
  std::size_t IndexOf(const JournalEntry& e) const {
    return static_cast<std::size_t>(&e - entries_.data());
  }
  Outcome Publish(std::size_t i);
  void AddLateLines(const JournalEntry& e, const JournalEntry& aside);
  // Appends text to the file under path, as a writer adds a line.
  void AppendTo(const std::string& path, const std::string& late);
  // What a writer puts into the file a rewrite (step i) replaced, beyond
  // the `read` bytes taken up, once it is done with it.
  void CatchUp(std::size_t i, host::FileHandle old, std::size_t read);
  Outcome Rewrite(std::size_t i);
  void Say(std::size_t i, const std::vector<std::string>& notes,
           const std::vector<std::string>& warnings);

  host::FileSystem& fs_;
  host::Clock& clock_;
  const std::vector<JournalEntry>& entries_;
  StepReporter& reporter_;
  DirectoryCheck held_;
  std::vector<Outcome> outcome_;
  std::size_t next_ = 0;
  std::map<std::string, std::string> files_;
  std::set<std::string> dirs_;
  std::vector<std::string> leftovers_;
  std::set<std::size_t> busy_;
  // For each take-aside, the steps that publish or rewrite what it took.
  std::map<std::size_t, std::vector<std::size_t>> takenFor_;
  // A queue file's name aside, and how much of it its rewrite took up: what
  // a writer adds to it after that goes to the queue file under its name.
  std::map<std::string, std::int64_t> takenUp_;
};

// The warning for a host call that failed: the call, the path, the error.
std::string FailedCall(const host::IoError& error);

// A stored message's stamp: its version is its header but for the
// attribute word, which marking it sent changes.
FileStamp MessageStamp(const MsgRecord& header, const host::EntryInfo& info);

// Makes the data of these files (each named in a failure by what it is for)
// and the entries of these directories durable, with one flush per file
// system where the host can. A failure is unhandled.
void Barrier(host::FileSystem& fs, const std::map<std::string, std::string>& files,
             const std::set<std::string>& dirs);

}  // namespace kestrix
