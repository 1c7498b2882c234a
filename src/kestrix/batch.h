// A batch of hand-offs, made durable together. Every copy of the batch is
// staged first (without a name, or under a hidden temporary name); the
// commit then makes all of that data durable at once, checks that no source
// changed since it was copied, writes the redo journal, publishes the
// copies, and only then deletes their sources, rewrites the queue files and
// marks or kills the messages; once that is durable too, the journal goes.
// A run stopped anywhere in between leaves either nothing published (the
// sources still queued) or a journal from which the next run finishes the
// batch (recovery.h): every item once in its outbound directory or still
// queued, never both, never neither.
//
// Until its commit the batch is what the stages see: a name it will publish
// is taken, a file it will remove is gone. Log and console lines are held
// back meanwhile and written, in order, at the commit; a line said about an
// item whose copy the commit drops is never written.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fidonet/message.h"
#include "kestrix/journal.h"
#include "kestrix/run.h"
#include "kestrix/steps.h"

namespace kestrix {

// A step of the batch, as the stages name it: a publication that later
// steps and queue lines may wait for.
using StepId = std::size_t;

// What becomes of the lines of one queue file: each line as it stood in the
// file, whether the stage dropped it, and the publication its going waits
// for. A line whose publication the commit drops stays in the file.
struct QueueLines {
  struct Entry {
    std::string raw;
    bool drop = false;
    std::optional<StepId> after;
  };
  std::vector<Entry> lines;
};

class Batch {
 public:
  explicit Batch(Run& run);
  // A batch that never got as far as its journal takes its staged files
  // away again: nothing of it is published, nothing removed. One whose
  // journal may exist is the next run's to finish.
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // ---- what the stages see

  // Whether a directory entry of that name exists as it will once the batch
  // is committed: one this batch publishes exists, one it removes does not.
  bool ExistsAfterCommit(const std::string& path);
  // Whether the file is gone for good, so that a queue line naming it can
  // never be sent: removed by this batch (*after is the publication that
  // removal waits for), or missing from a directory that is there. A file
  // whose directory or drive is missing (a share not mounted) is not gone.
  bool Gone(const std::string& path, std::optional<StepId>* after);
  // True when the batch will change or remove the file, so that it must be
  // committed before the file is read.
  bool Changes(const std::string& path) const;

  // ---- staging

  // A copy into an outbound directory, published at the commit under a
  // name no file has (one that comes under it meanwhile stays, and the copy
  // waits); the CopyFile results. `size` gets the size of the copy, *step
  // the publication. The source is opened for reading only (sharing
  // everything), so that D'Bridge's own opens that refuse other writers go
  // on while it is copied; that it did not change meanwhile is told by its
  // stamp, at the take-aside and before the journal.
  std::uint8_t StageCopy(const std::string& source, const std::string& target, std::int64_t* size,
                         StepId* step);

  // The file's whole new content (the ArcMail history), in place at the
  // commit. COPY_OK, COPY_NO_TARGET or COPY_DISK_FULL; on a failure the file
  // stays as it is. `failure` is what a failure to put it in place says (a
  // warning); none: that failure is unhandled.
  std::uint8_t StageReplace(const std::string& path, std::string_view bytes,
                            std::vector<std::string> failure = {});

  // A queue file read with `stamp` (from the handle that read it), to hold
  // the lines the stages kept once the batch is out: rewritten, or deleted
  // when none are left. COPY_OK, or the failure of its staging or (when
  // nothing is left) that the file cannot be deleted; `failure` then is
  // reported by the caller, and at the commit if it fails there.
  std::uint8_t StageQueueFile(const std::string& path, const FileStamp& stamp, QueueLines lines,
                              std::vector<std::string> failure);

  // The source of a publication deleted once the copy is out, if it is then
  // still the file that was copied. False, and no step, when the file cannot
  // be deleted (read-only, immutable, in a directory that may not be
  // written).
  bool RemoveSource(StepId copy, std::vector<std::string> failure = {});
  // The source of a staged copy as it was when it was copied (from the
  // handle that read it).
  const host::EntryInfo& CopiedFrom(StepId copy) const { return steps_[copy].sourceInfo; }
  // Takes a staged copy out of the batch again, with all that waits for it;
  // the lines said about it are never written.
  void Withdraw(StepId copy);

  // A message marked sent, or killed, once the copy `after` is out, if it is
  // then still the message whose header was read. The step, for the queue
  // line that goes with it: a message that cannot be updated keeps its line.
  StepId MarkSent(const std::string& path, const MsgRecord& header, const host::EntryInfo& info,
                  std::optional<StepId> after);
  StepId Kill(const std::string& path, const MsgRecord& header, const host::EntryInfo& info,
              std::optional<StepId> after);

  // While one lives, the lines said are about the publication: the commit
  // writes them only if it is made.
  class About {
   public:
    About(Batch& batch, std::optional<StepId> step);
    ~About();
    About(const About&) = delete;
    About& operator=(const About&) = delete;

   private:
    Run& run_;
    std::optional<std::size_t> saved_;
  };

  // ---- the commit

  // Makes everything of the batch happen, durably, and writes the lines held
  // back. A failure of the disk is unhandled (host::IoError). Once the
  // journal may exist, calling it again only redoes what is left.
  void Commit();

  // Between two items, when no step of the batch is held by a stage:
  // commits a batch that has grown very large, so that the journal does
  // not grow without bound.
  void Checkpoint();

  bool Empty() const { return steps_.size() == first_; }

 private:
  // How far the commit has come; each state says what may still be undone.
  enum class State {
    Staged,           // nothing promised anywhere: discarding is safe
    JournalMayExist,  // from the first byte of the journal on: only ever redone
    Published,        // every step is done; the journal is still there
  };

  struct Step {
    JournalEntry entry;                // what it does; `after` is filled in the journal
    std::vector<StepId> after;         // the publications it waits for
    std::vector<std::string> failure;  // the warning when it fails at the commit
    host::FileHandle unnamed;          // staged without a name, open until named
    bool staged = false;               // its data is written (unnamed, or under entry.temp)
    bool durable = false;              // its data and its temporary's name are
    bool abandoned = false;            // left out of the commit
    bool wasOut = false;               // settled by an earlier commit: it was made
    // Publish: the file copied, as it was when it was copied.
    std::string source;
    host::EntryInfo sourceInfo;
    std::optional<StepId> removal;  // the source's removal, once the copy is out
    // A queue file's rewrite or removal: its lines, settled anew when a
    // publication they wait for is dropped or the file grows, and the bytes
    // that were read of it.
    std::shared_ptr<QueueLines> queue;
    std::string read;
    std::int64_t kept = 0;  // the bytes of the lines that stay
    std::string why;        // the queue file: what a drop because of it says
  };
  using Fill = std::function<std::uint8_t(host::FileHandle)>;

  StepId Add(Step step);
  void Prepare(const std::string& directory);
  // Stages the step's data: into its unnamed file if it has one open, else
  // a new unnamed file where the host allows, else under its hidden name.
  std::uint8_t Stage(Step& step, const Fill& into, const std::function<std::uint8_t()>& named);
  // Writes the bytes as the step's new content.
  std::uint8_t StageBytes(Step& step, const std::string& bytes);
  void Unstage(Step& step);
  void Discard();
  void Clear();
  // Whether the step is made, or (in this batch) still meant to be.
  bool Live(std::optional<StepId> id) const {
    return id && (*id < first_ ? steps_.WasOut(*id) : !steps_[*id].abandoned);
  }
  const Step* Find(const std::map<std::string, StepId>& in, const std::string& path) const;

  // Before the journal: drops each publication whose source changed since
  // it was copied, with all that waits for it, and settles the queue files
  // anew. True when anything was staged anew or dropped.
  bool Recheck();
  // Whether a publication's source is still the file that was copied.
  bool SourceUnchanged(const Step& s);
  // Leaves the step out of the commit, with all that waits for it; `why`,
  // when not empty, is said.
  void Abandon(StepId id, const std::string& why);
  // One round of the commit; the queue files it could not settle, because
  // a step their lines wait for failed, for a round of their own.
  struct Again {
    std::string path;
    FileStamp stamp;
    QueueLines lines;
    std::vector<std::string> failure;
  };
  std::vector<Again> CommitRound();
  // What the journal's steps say, said as the commit says it.
  class Reporter;
  // The commit's checks of its own state, where each state begins.
  void CheckState() const;
  // The queue file's content from its lines: rewritten, removed, or (with
  // no line leaving) not touched at all.
  std::uint8_t ComposeQueueFile(StepId id);
  void MakeDurable();
  void BuildJournal();
  void WriteJournal();
  void Finish();

  Run& run_;
  State state_ = State::Staged;
  bool journalDurable_ = false;
  // Every step of the run's batches, by its StepId; those before first_
  // belong to batches committed already, and of those only whether each
  // was made is kept: a run of many commits holds one bit for each.
  class Steps {
   public:
    Step& operator[](StepId id) { return whole_[id - base_]; }
    const Step& operator[](StepId id) const { return whole_[id - base_]; }
    StepId size() const { return base_ + whole_.size(); }
    void push_back(Step step) { whole_.push_back(std::move(step)); }
    bool WasOut(StepId id) const { return id < base_ ? out_[id] : (*this)[id].wasOut; }
    // Keeps of the steps before `end` only whether each was made.
    void Settle(StepId end) {
      for (StepId i = base_; i < end; ++i) out_.push_back(whole_[i - base_].wasOut);
      whole_.erase(whole_.begin(), whole_.begin() + static_cast<std::ptrdiff_t>(end - base_));
      if (whole_.empty()) std::vector<Step>().swap(whole_);
      base_ = end;
    }

   private:
    std::vector<Step> whole_;  // from base_ on
    std::vector<bool> out_;    // before base_
    StepId base_ = 0;
  };
  Steps steps_;
  StepId first_ = 0;
  // The journal's entries and the steps they are, once built.
  std::vector<JournalEntry> journal_;
  std::vector<StepId> journalSteps_;
  std::unique_ptr<Reporter> reporter_;
  std::unique_ptr<Replay> replay_;  // the journal's steps being done
  std::vector<std::vector<std::string>> warnings_;
  std::vector<std::string> notes_;  // what drops say
  // Copies without a name yet, open until the commit names them; no more at
  // once than a process may keep open with room to spare.
  static constexpr std::size_t kMaxUnnamed = 256;
  std::size_t unnamedOpen_ = 0;
  std::map<std::string, StepId> publishing_;  // by key
  std::map<std::string, StepId> changing_;    // replaced, removed, marked or killed
  std::set<std::string> prepared_;            // directories, by key
  bool didSomethingBefore_ = false;
  int busyRounds_ = 0;  // rounds for queue files held open by their writer
};

// The journal's path: DefaultPath + KESTRIX.JNL.
std::string JournalPath(const Run& run);

// Opens a batch for the stage that runs now, unless the run has one open
// already; the batch it opened is committed by Done() and discarded if the
// stage ends otherwise.
class BatchScope {
 public:
  explicit BatchScope(Run& run);
  ~BatchScope();
  BatchScope(const BatchScope&) = delete;
  BatchScope& operator=(const BatchScope&) = delete;
  void Done();
  Batch& operator*() { return *run_.batch; }
  Batch* operator->() { return run_.batch; }

 private:
  Run& run_;
  std::unique_ptr<Batch> own_;
};

}  // namespace kestrix
