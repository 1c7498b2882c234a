// A batch of hand-offs, made durable together. Every copy of the batch is
// written under its hidden temporary name first; the commit then makes all
// of that data durable at once, writes the redo journal, publishes the
// copies, and only then deletes their sources, rewrites the queue files and
// marks or kills the messages; once that is durable too, the journal goes.
// A run stopped anywhere in between leaves either nothing published (the
// sources still queued) or a journal from which the next run finishes the
// batch: every item once in its outbound directory or still queued, never
// both, never neither.
//
// Until its commit the batch is what the stages see: a name it will publish
// is taken, a file it will remove is gone. Log and console lines are held
// back meanwhile and written, in order, at the commit.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/journal.h"
#include "kestrix/run.h"

namespace kestrix {

class Batch {
 public:
  explicit Batch(Run& run);
  // A batch that was never committed takes its temporary files away again:
  // nothing of it is published, nothing removed.
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // Whether a directory entry of that name exists as the stages must see it:
  // one this batch will publish exists, one it will remove does not.
  bool Exists(const std::string& path);

  // A copy into an outbound directory, published at the commit; the CopyFile
  // results. `size` gets the size of the copy.
  std::uint8_t Copy(const std::string& source, const std::string& target, std::int64_t* size);

  // The file's whole new content, in place at the commit (a queue file keeps
  // what is still queued, the ArcMail history moves on). COPY_OK,
  // COPY_NO_TARGET or COPY_DISK_FULL; on a failure the file stays as it is.
  // `failure` is what a failure to put it in place at the commit says (a
  // warning); none: that failure is unhandled.
  std::uint8_t Replace(const std::string& path, std::string_view bytes,
                       std::vector<std::string> failure = {});

  // After the batch's copies are out: a source or an emptied queue file
  // deleted, a message marked sent, a message killed. The file is taken as
  // it is now; if it is not that file any more when the step is done, the
  // step is not done.
  void Remove(const std::string& path, std::vector<std::string> failure = {});
  // Whether Remove can be expected to succeed: a file, not read-only. What
  // fails at the commit all the same is unhandled.
  bool CanRemove(const std::string& path);
  void MarkSent(const std::string& path);
  void Kill(const std::string& path);

  // True when the batch will change or remove the file, so that it must be
  // committed before the file is read.
  bool Changes(const std::string& path) const;

  // Makes everything of the batch happen, durably, and writes the lines held
  // back. A failure of the disk is unhandled (host::IoError).
  void Commit();

  // Between two items: commits a batch that has grown very large, so that
  // the journal does not grow without bound.
  void Checkpoint();

  bool Empty() const { return entries_.empty(); }

 private:
  void Add(JournalEntry entry, std::vector<std::string> failure = {});
  // Tells the file system of a directory the batch is about to write into.
  void Prepare(const std::string& directory);
  void Hold();
  void Discard();
  void Clear();

  Run& run_;
  // In the order they are to be done: publications first at the commit.
  std::vector<JournalEntry> entries_;
  // Copies without a name yet, open until the commit names them, by entry;
  // no more at once than a process may keep open with room to spare.
  static constexpr std::size_t kMaxUnnamed = 256;
  std::map<std::size_t, host::FileHandle> unnamed_;
  bool journaled_ = false;                         // the journal of these entries is durable
  std::vector<std::vector<std::string>> failure_;  // of each entry
  std::map<std::string, std::size_t> publishing_;  // by key: entry index
  std::map<std::string, std::size_t> changing_;    // replaced, removed, marked or killed
  std::set<std::string> prepared_;                 // directories, by key
};

// The journal's path: DefaultPath + KESTRIX.JNL.
std::string JournalPath(const Run& run);

// Does one step of a journal, as a commit does it and as a later run redoes
// it: each step checks first whether it is still to be done. Returns true
// when it changed something.
bool RedoStep(host::FileSystem& fs, const JournalEntry& entry);

// At the start of a run, with the lock held: finishes a batch that an
// earlier run left unfinished (one log line says what), or sets aside a
// journal that cannot be read (a warning; nothing in it is redone), and
// takes away the hidden temporary files that a stopped run can have left in
// the directories this run works in.
void RecoverBatch(Run& run);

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
