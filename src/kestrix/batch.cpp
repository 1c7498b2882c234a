#include "kestrix/batch.h"

#include <algorithm>
#include <cassert>

#include "host/dos_text.h"
#include "host/io_error.h"
#include "kestrix/inbounds.h"
#include "kestrix/log.h"
#include "kestrix/own_files.h"
#include "toolkit/files.h"

namespace kestrix {
namespace {

using Kind = JournalEntry::Kind;

// DOS path text compared as DOS compares it.
std::string Key(std::string_view path) {
  return host::DosKey(path);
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

// Writes the file; the caller makes it durable.
void WriteWhole(host::FileSystem& fs, const std::string& path, std::string_view bytes) {
  host::ScopedFile file(fs);
  host::Check(fs.Open(path, host::OpenMode::Create, &file.handle), "create", path);
  std::size_t put = 0;
  host::Check(fs.Write(file.handle, bytes.data(), bytes.size(), &put), "write", path);
  if (put < bytes.size()) throw host::IoError{host::DOS_DISK_WRITE_ERROR, "write " + path};
  host::Check(file.Close(), "close", path);
}

// Whether the step takes its file away: a removal, a kill, a queue file
// with no line left.
template <typename Step>
bool Removes(const Step& s) {
  return s.entry.kind == Kind::Remove || s.entry.kind == Kind::Kill ||
         (s.queue && s.entry.kind == Kind::Rewrite && s.kept == 0);
}

// A queue file's take-aside stamp: its identity, and the bytes that were
// read at its start, which it must still begin with.
FileStamp QueueStamp(const FileStamp& read, const std::string& bytes) {
  return FileStamp{static_cast<std::int64_t>(bytes.size()), static_cast<std::int64_t>(Crc32(bytes)),
                   read.device, read.inode};
}

}  // namespace

std::string JournalPath(const Run& run) {
  return OwnFilePath(run, OwnFile::Journal);
}

Batch::Batch(Run& run) : run_(run) {}

Batch::~Batch() {
  // Once its journal may exist, a batch is the next run's to finish: what
  // it staged stays where the journal says.
  if (state_ == State::Staged && !Empty()) Discard();
}

Batch::About::About(Batch& batch, std::optional<StepId> step)
    : run_(batch.run_), saved_(batch.run_.HoldAbout) {
  run_.HoldAbout = step;
}

Batch::About::~About() {
  run_.HoldAbout = saved_;
}

// ---------------------------------------------------------------- what the stages see

const Batch::Step* Batch::Find(const std::map<std::string, StepId>& in,
                               const std::string& path) const {
  auto found = in.find(Key(path));
  if (found == in.end() || steps_[found->second].abandoned) return nullptr;
  return &steps_[found->second];
}

bool Batch::ExistsAfterCommit(const std::string& path) {
  if (Find(publishing_, path)) return true;
  if (const Step* s = Find(changing_, path); s && Removes(*s)) return false;
  return Exist(run_.host.fs, path);
}

bool Batch::Gone(const std::string& path, std::optional<StepId>* after) {
  *after = std::nullopt;
  if (const Step* s = Find(changing_, path); s && Removes(*s)) {
    if (!s->after.empty()) *after = s->after.front();
    return true;
  }
  host::FileSystem& fs = run_.host.fs;
  host::EntryInfo info;
  int err = fs.Stat(path, &info);
  if (err != host::DOS_FILE_NOT_FOUND && err != host::DOS_PATH_NOT_FOUND) return false;
  // Not there: gone only if the place it was in is there. A share that is
  // not mounted or a drive that is not mapped takes nothing away.
  host::EntryInfo dir;
  return fs.Stat(host::DosParent(path), &dir) == host::DOS_OK && dir.directory;
}

bool Batch::Changes(const std::string& path) const {
  return Find(changing_, path) != nullptr;
}

// ---------------------------------------------------------------- staging

StepId Batch::Add(Step step) {
  if (Empty()) didSomethingBefore_ = run_.DidSomething;
  // A step of a batch committed before is out, or it never will be: what
  // waits for one that is out waits no more; what waits for one that did
  // not go is not done either.
  std::vector<StepId> after;
  for (StepId a : step.after) {
    if (a >= first_) {
      after.push_back(a);
    } else if (!steps_.WasOut(a)) {
      step.abandoned = true;
    }
  }
  step.after = std::move(after);
  // Before the step's directory is written to at the commit; a staged file
  // was written already, into a directory prepared by Stage.
  Prepare(host::DosParent(step.entry.path));
  const StepId id = steps_.size();
  (!step.source.empty() ? publishing_ : changing_)[Key(step.entry.path)] = id;
  steps_.push_back(std::move(step));
  run_.Holding = true;
  return id;
}

void Batch::Prepare(const std::string& directory) {
  if (prepared_.insert(Key(directory)).second) run_.host.fs.PrepareFlush(directory);
}

std::uint8_t Batch::Stage(Step& s, const Fill& into, const std::function<std::uint8_t()>& named) {
  host::FileSystem& fs = run_.host.fs;
  const std::string dir = host::DosParent(s.entry.path);
  Prepare(dir);
  s.durable = false;
  // Where the host can, the data has no name at all until the commit has
  // made it durable: no stop can leave a part of it behind. A step staged
  // under its hidden name before keeps that name.
  if (!s.unnamed.IsOpen() && !s.staged && unnamedOpen_ < kMaxUnnamed &&
      fs.CreateUnnamed(s.entry.temp, &s.unnamed) == host::DOS_OK)
    ++unnamedOpen_;
  if (s.unnamed.IsOpen()) {
    std::uint8_t result = COPY_NO_TARGET;
    try {
      result = into(s.unnamed);
    } catch (...) {
      Unstage(s);
      throw;
    }
    if (result != COPY_OK) {
      Unstage(s);
      return result;
    }
    s.staged = true;
    return COPY_OK;
  }
  std::uint8_t result = named();
  s.staged = result == COPY_OK;
  return result;
}

std::uint8_t Batch::StageBytes(Step& s, const std::string& bytes) {
  host::FileSystem& fs = run_.host.fs;
  const std::string& path = s.entry.path;
  return Stage(
      s, [&](host::FileHandle file) { return WriteAll(fs, file, path, bytes); },
      [&] { return StageFile(fs, path, bytes); });
}

void Batch::Unstage(Step& s) {
  host::FileSystem& fs = run_.host.fs;
  if (s.unnamed.IsOpen()) {
    // Closed once, whatever the close says: an unnamed file vanishes with it.
    host::FileHandle file = s.unnamed;
    s.unnamed = host::FileHandle{};
    --unnamedOpen_;
    fs.Close(file);
  } else if (s.staged && !s.entry.temp.empty()) {
    fs.Delete(s.entry.temp);
  }
  s.staged = false;
  s.durable = false;
}

std::uint8_t Batch::StageCopy(const std::string& source, const std::string& target,
                              std::int64_t* size, StepId* step) {
  // A second copy to one name replaces the first; the first is published
  // before, as it would have been on its own.
  if (Find(publishing_, target)) Commit();
  // A source this batch removes is gone for every later line, as it would
  // be had the first line's removal been done at once.
  if (const Step* s = Find(changing_, source); s && Removes(*s)) return COPY_NO_SOURCE;
  host::FileSystem& fs = run_.host.fs;
  const host::OpenMode mode = host::OpenMode::Read;
  Step s;
  s.entry = {
      Kind::Publish, target, HiddenPath(target, HiddenKind::Temporary), std::nullopt, {}, {}, {}};
  std::uint8_t result = Stage(
      s,
      [&](host::FileHandle file) {
        return StageCopyInto(fs, source, target, file, size, &s.sourceInfo, mode);
      },
      [&] { return kestrix::StageCopy(fs, source, target, size, &s.sourceInfo, mode); });
  if (result != COPY_OK) return result;
  s.source = source;
  *step = Add(std::move(s));
  return COPY_OK;
}

std::uint8_t Batch::StageReplace(const std::string& path, std::string_view bytes,
                                 std::vector<std::string> failure) {
  host::FileSystem& fs = run_.host.fs;
  auto known = changing_.find(Key(path));
  if (known != changing_.end() && !steps_[known->second].abandoned &&
      steps_[known->second].entry.kind != Kind::Replace)
    Commit();
  known = changing_.find(Key(path));
  if (known != changing_.end() && steps_[known->second].abandoned) known = changing_.end();
  host::EntryInfo info;
  bool there = fs.Stat(path, &info) == host::DOS_OK;
  if (there && (info.readOnly || info.directory)) return COPY_NO_TARGET;
  const std::string content(bytes);
  if (known != changing_.end()) {
    // Staged again with its new content; its stamp stays that of the file
    // as it was before the batch first changed it.
    Step& s = steps_[known->second];
    std::uint8_t result = StageBytes(s, content);
    if (result != COPY_OK) {
      // The content staged for it earlier has gone with the failed one:
      // the file stays as it is.
      Unstage(s);
      s.abandoned = true;
    }
    return result;
  }
  Step s;
  std::optional<FileStamp> stamp;
  if (there) stamp = FileStamp::Of(info);
  s.entry = {Kind::Replace, path, HiddenPath(path, HiddenKind::Temporary), stamp, {}, {}, {}};
  s.failure = std::move(failure);
  std::uint8_t result = StageBytes(s, content);
  if (result == COPY_OK) Add(std::move(s));
  return result;
}

std::uint8_t Batch::StageQueueFile(const std::string& path, const FileStamp& stamp,
                                   QueueLines lines, std::vector<std::string> failure) {
  Step s;
  s.entry = {Kind::Rewrite, path, HiddenPath(path, HiddenKind::Temporary), stamp, {}, {}, {}};
  s.failure = std::move(failure);
  s.queue = std::make_shared<QueueLines>(std::move(lines));
  for (const QueueLines::Entry& e : s.queue->lines) s.read += e.raw;
  s.why = path + " changed while it was read; its items stay queued for the next run.";
  StepId id = Add(std::move(s));
  std::uint8_t result = COPY_NO_TARGET;
  try {
    result = ComposeQueueFile(id);
  } catch (...) {
    // Not staged: the file stays as it is, and its lines with it.
    Unstage(steps_[id]);
    steps_[id].abandoned = true;
    throw;
  }
  if (result != COPY_OK) {
    Unstage(steps_[id]);
    steps_[id].abandoned = true;
  }
  return result;
}

std::uint8_t Batch::ComposeQueueFile(StepId id) {
  Step& q = steps_[id];
  std::string kept;
  std::vector<StepId> after;
  bool leaves = false;
  for (const QueueLines::Entry& e : q.queue->lines) {
    // A line leaves with its item; one whose publication was dropped stays.
    if (e.drop && (!e.after || Live(e.after))) {
      leaves = true;
      if (e.after && *e.after >= first_ &&
          std::find(after.begin(), after.end(), *e.after) == after.end())
        after.push_back(*e.after);
    } else {
      kept += e.raw;
    }
  }
  q.after = after;
  if (!leaves && !kept.empty()) {
    // Every line stays: the file is left as it is.
    Unstage(q);
    q.abandoned = true;
    return COPY_OK;
  }
  // Rewritten to the lines that stay, or (none left) taken away: what its
  // writer adds meanwhile is kept either way (a Rewrite step).
  if (kept.empty()) {
    host::EntryInfo info;
    if (run_.host.fs.Stat(q.entry.path, &info) == host::DOS_OK && info.readOnly)
      return COPY_NO_TARGET;
  }
  q.kept = static_cast<std::int64_t>(kept.size());
  return StageBytes(q, kept);
}

bool Batch::RemoveSource(StepId copy, std::vector<std::string> failure) {
  const Step& c = steps_[copy];
  if (!run_.host.fs.Removable(c.source, c.sourceInfo)) return false;
  Step s;
  s.entry = {
      Kind::Remove, c.source, AsidePath(run_.host.fs, c.source), FileStamp::Of(c.sourceInfo), {},
      {},           {}};
  s.after = {copy};
  s.failure = std::move(failure);
  StepId removal = Add(std::move(s));
  steps_[copy].removal = removal;
  return true;
}

void Batch::Withdraw(StepId copy) {
  if (copy >= first_) Abandon(copy, std::string());
}

StepId Batch::MarkSent(const std::string& path, const MsgRecord& header,
                       const host::EntryInfo& info, std::optional<StepId> after) {
  Step s;
  s.entry = {Kind::MarkSent, path, "", MessageStamp(header, info), {}, {}, {}};
  if (after) s.after = {*after};
  s.failure = {"Warning: Unable to update message " + path + "!"};
  return Add(std::move(s));
}

StepId Batch::Kill(const std::string& path, const MsgRecord& header, const host::EntryInfo& info,
                   std::optional<StepId> after) {
  Step s;
  s.entry = {Kind::Kill, path, "", MessageStamp(header, info), {}, {}, {}};
  if (after) s.after = {*after};
  s.failure = {"Warning: Unable to update message " + path + "!"};
  return Add(std::move(s));
}

void Batch::Checkpoint() {
  // A whole run is one batch as a rule: the syncs do not grow with the
  // items. Only a run of tens of thousands of steps is cut, so that the
  // journal stays a few megabytes. Copies beyond the unnamed ones that may
  // be open at once wait under their hidden names instead.
  constexpr std::size_t kMaxSteps = 65536;
  if (steps_.size() - first_ >= kMaxSteps) Commit();
}

// ---------------------------------------------------------------- the commit

void Batch::Abandon(StepId id, const std::string& why) {
  Step& d = steps_[id];
  if (d.abandoned) return;
  d.abandoned = true;
  Unstage(d);
  if (!why.empty()) notes_.push_back(why);
  // What waits for it is not done either: a publication's source stays,
  // its messages stay unmarked, and the queue lines that wait for any of
  // them stay.
  for (StepId i = first_; i < steps_.size(); ++i) {
    Step& s = steps_[i];
    if (s.abandoned) continue;
    if (s.queue) {
      bool waits = std::any_of(s.queue->lines.begin(), s.queue->lines.end(),
                               [&](const QueueLines::Entry& e) { return e.after == id; });
      if (waits && ComposeQueueFile(i) != COPY_OK) {
        // What is left of it cannot be staged: the whole file stays.
        for (const QueueLines::Entry& e : s.queue->lines)
          if (e.after && *e.after >= first_ && Live(e.after)) Abandon(*e.after, std::string());
        Unstage(s);
        s.abandoned = true;
      }
    } else if (std::find(s.after.begin(), s.after.end(), id) != s.after.end()) {
      Abandon(i, std::string());
    }
  }
}

bool Batch::SourceUnchanged(const Step& s) {
  host::EntryInfo now;
  return run_.host.fs.Stat(s.source, &now) == host::DOS_OK &&
         FileStamp::Of(s.sourceInfo).Matches(now);
}

bool Batch::Recheck() {
  host::FileSystem& fs = run_.host.fs;
  bool changed = false;
  for (StepId i = first_; i < steps_.size(); ++i) {
    Step& s = steps_[i];
    if (s.abandoned || s.source.empty()) continue;
    // Grown, rewritten or replaced since it was copied (a mailer adding to
    // a packet): the copy lacks what was added, and nothing of it goes now.
    if (SourceUnchanged(s)) continue;
    Abandon(i, s.source + " changed while it was exported; it stays queued for the next run.");
    changed = true;
  }
  for (StepId i = first_; i < steps_.size(); ++i) {
    Step& q = steps_[i];
    if (q.abandoned || !q.queue) continue;
    host::EntryInfo now;
    if (fs.Stat(q.entry.path, &now) == host::DOS_OK && q.entry.stamp->Matches(now)) continue;
    std::string bytes;
    // Only added to, as D'Bridge adds a line: what was added is taken up
    // when the file is rewritten, after the lines that stay.
    if (ReadWholeFile(fs, q.entry.path, &bytes, &now) == host::DOS_OK &&
        now.device == q.entry.stamp->device && now.inode == q.entry.stamp->inode &&
        bytes.compare(0, q.read.size(), q.read) == 0)
      continue;
    // Rewritten by someone else: none of its lines can be taken out of it
    // now, so nothing they name goes.
    std::vector<StepId> waiting;
    for (const QueueLines::Entry& e : q.queue->lines)
      if (e.after && *e.after >= first_ && Live(e.after)) waiting.push_back(*e.after);
    Unstage(q);
    q.abandoned = true;
    notes_.push_back(q.why);
    for (StepId w : waiting) Abandon(w, std::string());
    changed = true;
  }
  return changed;
}

void Batch::MakeDurable() {
  host::FileSystem& fs = run_.host.fs;
  // The data of every staged file, and its temporary name, durable. A file
  // without a name yet gets its hidden name only once its data is durable
  // (its file system is flushed whole), and that name is made durable
  // before the journal may speak of it.
  std::map<std::string, std::string> files;
  std::set<std::string> dirs, named;
  bool any = false;
  for (StepId i = first_; i < steps_.size(); ++i) {
    Step& s = steps_[i];
    if (s.abandoned || !s.staged || s.durable) continue;
    any = true;
    dirs.insert(host::DosParent(s.entry.temp));
    if (!s.unnamed.IsOpen()) files[s.entry.temp] = s.entry.path;
  }
  if (!any) return;
  Barrier(fs, files, dirs);
  for (StepId i = first_; i < steps_.size(); ++i) {
    Step& s = steps_[i];
    if (s.abandoned || !s.staged || s.durable) continue;
    if (s.unnamed.IsOpen()) {
      host::EntryInfo info;
      if (!s.source.empty()) {
        host::Check(fs.Info(s.unnamed, &info), "read", s.entry.path);
        s.entry.stamp = FileStamp::Of(info);
      }
      host::Check(fs.LinkUnnamed(s.unnamed, s.entry.temp), "create", s.entry.temp);
      host::FileHandle file = s.unnamed;
      s.unnamed = host::FileHandle{};
      --unnamedOpen_;
      host::Check(fs.Close(file), "close", s.entry.path);
      named.insert(host::DosParent(s.entry.temp));
    } else if (!s.source.empty()) {
      host::EntryInfo info;
      host::Check(fs.Stat(s.entry.temp, &info), "open", s.entry.temp);
      s.entry.stamp = FileStamp::Of(info);
    }
  }
  Barrier(fs, {}, named);
  for (StepId i = first_; i < steps_.size(); ++i)
    if (!steps_[i].abandoned && steps_[i].staged) steps_[i].durable = true;
}

void Batch::BuildJournal() {
  journal_.clear();
  journalSteps_.clear();
  // In the order the stages made them, each step after what it waits for;
  // a source is taken aside just before its copy is published, and the
  // files taken aside are deleted last, when everything else is done: a
  // writer that found one under its old name a moment before has had its
  // time to show.
  std::map<StepId, std::size_t> at;
  std::vector<std::pair<JournalEntry, StepId>> last;
  auto add = [&](JournalEntry e, StepId id) {
    std::sort(e.after.begin(), e.after.end());
    journal_.push_back(std::move(e));
    journalSteps_.push_back(id);
    return journal_.size() - 1;
  };
  auto waits = [&](const Step& s) {
    std::vector<std::size_t> after;
    for (StepId a : s.after) after.push_back(at.at(a));
    return after;
  };
  for (StepId i = first_; i < steps_.size(); ++i) {
    const Step& s = steps_[i];
    if (s.abandoned) continue;
    JournalEntry e = s.entry;
    if (e.kind == Kind::Remove) continue;  // with the copy it follows
    if (!s.source.empty()) {
      e.source = s.source;
      e.sourceStamp = FileStamp::Of(s.sourceInfo);
      e.after.clear();
      if (s.removal && !steps_[*s.removal].abandoned) {
        const Step& r = steps_[*s.removal];
        const std::size_t a = add(
            {Kind::TakeAside, r.entry.path, r.entry.temp, r.entry.stamp, {}, {}, {}}, *s.removal);
        e.after = {a};
        const std::size_t p = add(std::move(e), i);
        at[i] = p;
        last.push_back({{Kind::Remove, r.entry.path, r.entry.temp, r.entry.stamp, {a, p}, {}, {}},
                        *s.removal});
        continue;
      }
      at[i] = add(std::move(e), i);
      continue;
    }
    if (s.queue) {
      const std::string aside = AsidePath(run_.host.fs, s.entry.path);
      const FileStamp taken = QueueStamp(*s.entry.stamp, s.read);
      const std::size_t g = add({Kind::TakeAsideQueue, e.path, aside, taken, waits(s), {}, {}}, i);
      const std::size_t q =
          add({Kind::Rewrite, e.path, e.temp, FileStamp{s.kept, 0, 0, 0}, {g}, {}, {}}, i);
      at[i] = q;
      last.push_back({{Kind::Remove, e.path, aside, taken, {g, q}, {}, {}}, i});
      continue;
    }
    e.after = waits(s);
    at[i] = add(std::move(e), i);
  }
  for (auto& [e, id] : last) add(std::move(e), id);
}

void Batch::WriteJournal() {
  host::FileSystem& fs = run_.host.fs;
  const std::string journal = JournalPath(run_);
  // Durable before the first name appears.
  fs.PrepareFlush(host::DosParent(journal));
  WriteWhole(fs, journal, EncodeJournal(journal_));
  Barrier(fs, {{journal, journal}}, {host::DosParent(journal)});
}

class Batch::Reporter : public StepReporter {
 public:
  explicit Reporter(Batch& batch) : batch_(batch) {}
  void Note(std::size_t, const std::string& line) override { batch_.notes_.push_back(line); }
  void Warn(std::size_t, const std::vector<std::string>& lines) override {
    batch_.warnings_.push_back(lines);
  }
  // A step that the stages would have warned about fails with their
  // warning, and so does a source's take-aside (it stays queued); any
  // other failure is unhandled, and the journal stays: a retry of the
  // commit, or the next run, goes on from that step.
  bool Failed(std::size_t i, const host::IoError& error) override {
    const JournalEntry& e = batch_.journal_[i];
    const Step& s = batch_.steps_[batch_.journalSteps_[i]];
    if (e.kind == Kind::TakeAside) {
      batch_.warnings_.push_back({FailedCall(error), e.path + " stays queued for the next run."});
      return true;
    }
    if (s.failure.empty()) return false;
    batch_.warnings_.push_back(s.failure);
    return true;
  }

 private:
  Batch& batch_;
};

void Batch::CheckState() const {
#ifndef NDEBUG
  switch (state_) {
    case State::Staged:
      // Invariant: nothing is promised; no journal has been written.
      assert(!journalDurable_ && !replay_);
      break;
    case State::JournalMayExist:
      // Invariant: the journal is built from the steps staged durable.
      assert(!journal_.empty() && journal_.size() == journalSteps_.size());
      for (StepId id : journalSteps_) assert(id >= first_ && !steps_[id].unnamed.IsOpen());
      break;
    case State::Published:
      // Invariant: every step of the journal has been done or reported.
      assert(replay_ && replay_->Finished());
      break;
  }
#endif
}

std::vector<Batch::Again> Batch::CommitRound() {
  CheckState();
  if (state_ == State::Staged) {
    if (Empty()) {
      Finish();
      return {};
    }
    try {
      // Staged anew until nothing changes under it.
      while (true) {
        MakeDurable();
        if (!Recheck()) break;
      }
    } catch (...) {
      Discard();
      throw;
    }
    BuildJournal();
    if (journal_.empty()) {
      Finish();
      return {};
    }
    state_ = State::JournalMayExist;
    CheckState();
  }
  host::FileSystem& fs = run_.host.fs;
  const std::string journal = JournalPath(run_);
  if (state_ == State::JournalMayExist) {
    // From the first byte of the journal on, nothing staged is taken away:
    // a journal that failed to be made durable may be whole all the same,
    // and the next run would take what it names as published.
    if (!journalDurable_) {
      WriteJournal();
      journalDurable_ = true;
    }
    if (!replay_) {
      reporter_ = std::make_unique<Reporter>(*this);
      // A feed may swap its FTPIN for a link meanwhile: nothing in the
      // directory it points to then is touched.
      replay_ = std::make_unique<Replay>(fs, run_.host.clock, journal_, *reporter_,
                                         HeldInboundCheck(run_));
    }
    replay_->Run();
    state_ = State::Published;
    CheckState();
  }
  Barrier(fs, replay_->Files(), replay_->Dirs());
  host::Check(fs.Delete(journal), "delete", journal);
  // What was staged for steps that did not go: no journal names it now.
  for (const std::string& temp : replay_->Leftovers()) {
    const int err = fs.Delete(temp);
    if (err != host::DOS_OK && err != host::DOS_FILE_NOT_FOUND)
      warnings_.push_back({FailedCall(host::IoError{err, "delete " + temp})});
  }
  const std::vector<Outcome>& outcome = replay_->Outcomes();
  // A publication that did not go is as one dropped: its lines are not
  // said, and what waited for it stays queued.
  for (std::size_t j = 0; j < journal_.size(); ++j) {
    const Kind k = journal_[j].kind;
    if ((k == Kind::Publish || k == Kind::PublishOver) && !Out(outcome[j]))
      steps_[journalSteps_[j]].abandoned = true;
  }
  // A queue file not settled because a step its lines wait for did not go
  // (a message that could not be updated keeps its line) is settled anew,
  // keeping those lines, in a round of its own.
  std::vector<Again> again;
  std::map<StepId, Outcome> of;
  for (std::size_t j = 0; j < journal_.size(); ++j) {
    const Kind k = journal_[j].kind;
    if (k != Kind::TakeAside && k != Kind::Remove && k != Kind::TakeAsideQueue)
      of[journalSteps_[j]] = outcome[j];
  }
  for (std::size_t j = 0; j < journal_.size(); ++j) {
    const Step& q = steps_[journalSteps_[j]];
    // Also one that D'Bridge held open throughout: its lines of items that
    // are out must leave, or they would go again; a few rounds, then the
    // next run.
    const bool busy = outcome[j] == Outcome::Declined && replay_->Busy(j) && ++busyRounds_ <= 3;
    if (!q.queue || journal_[j].kind != Kind::TakeAsideQueue ||
        (outcome[j] != Outcome::Skipped && !busy))
      continue;
    Again a{q.entry.path, *q.entry.stamp, *q.queue, q.failure};
    for (QueueLines::Entry& e : a.lines.lines) {
      if (!e.drop || !e.after) continue;
      auto done = of.find(*e.after);
      const bool out = done != of.end() ? Out(done->second) : *e.after < first_ && Live(e.after);
      if (!out) e.drop = false;
      e.after = std::nullopt;
    }
    again.push_back(std::move(a));
  }
  Finish();
  return again;
}

void Batch::Commit() {
  for (;;) {
    std::vector<Again> again = CommitRound();
    if (again.empty()) return;
    for (Again& a : again)
      StageQueueFile(a.path, a.stamp, std::move(a.lines), std::move(a.failure));
  }
}

void Batch::Finish() {
  bool published = false, staged = false;
  for (StepId i = first_; i < steps_.size(); ++i) {
    const Step& s = steps_[i];
    if (s.source.empty()) continue;
    staged = true;
    published = published || !s.abandoned;
  }
  // Nothing went after all: the run has done what it had done before.
  if (staged && !published) run_.DidSomething = didSomethingBefore_;
  std::erase_if(run_.Held, [&](const Run::HeldLine& h) {
    return h.about && *h.about >= first_ && *h.about < steps_.size() &&
           steps_[*h.about].abandoned;
  });
  // What went and what did not, for the steps of later batches that name
  // these.
  for (StepId i = first_; i < steps_.size(); ++i) steps_[i].wasOut = false;
  if (replay_) {
    const std::vector<Outcome>& outcome = replay_->Outcomes();
    for (std::size_t j = 0; j < journal_.size(); ++j) {
      if (journal_[j].kind == Kind::TakeAside || journal_[j].kind == Kind::TakeAsideQueue) continue;
      steps_[journalSteps_[j]].wasOut = !steps_[journalSteps_[j]].abandoned && Out(outcome[j]);
    }
  }
  std::vector<std::vector<std::string>> warnings;
  warnings.swap(warnings_);
  std::vector<std::string> notes;
  notes.swap(notes_);
  Clear();
  if (!notes.empty() || !warnings.empty()) run_.Holding = true;
  for (const std::string& line : notes) Report(run_, line);
  for (const std::vector<std::string>& lines : warnings) {
    for (const std::string& line : lines) Log(run_, line);
    // Every line of a warning is the warning's, its second too.
    for (const std::string& line : lines) Show(run_, line, std::min(kWarning, LinePriority(line)));
    run_.Warnings = true;
  }
  if (run_.Holding) ReleaseHeld(run_);
}

void Batch::Discard() {
  // Nothing of the batch is promised anywhere yet: its staged files go, and
  // the items stay queued. The lines said about its items would tell of
  // exports that did not happen; the others are still said.
  for (StepId i = first_; i < steps_.size(); ++i) {
    Unstage(steps_[i]);
    steps_[i].abandoned = true;
    steps_[i].wasOut = false;
  }
  std::erase_if(run_.Held, [](const Run::HeldLine& h) { return h.about.has_value(); });
  Clear();
  try {
    if (run_.Holding) ReleaseHeld(run_);
  } catch (const host::IoError&) {
    run_.Held.clear();
    run_.Holding = false;
  }
}

void Batch::Clear() {
  // The steps stay, settled, so that a stage that still holds one of them
  // (a line read before a commit in the middle of its file) learns whether
  // it went; what they held goes.
  first_ = steps_.size();
  steps_.Settle(first_);
  journal_.clear();
  journalSteps_.clear();
  replay_.reset();
  reporter_.reset();
  warnings_.clear();
  notes_.clear();
  publishing_.clear();
  changing_.clear();
  state_ = State::Staged;
  journalDurable_ = false;
  unnamedOpen_ = 0;
}

// ---------------------------------------------------------------- scope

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
