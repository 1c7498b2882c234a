#include "kestrix/steps.h"

#include <functional>

#include "host/dos_text.h"
#include "host/io_error.h"

namespace kestrix {
namespace {

using Kind = JournalEntry::Kind;

bool StatOf(host::FileSystem& fs, const std::string& path, host::EntryInfo* info) {
  return fs.Stat(path, info) == host::DOS_OK && !info->directory;
}

// A copy renamed into place is the file that was staged: the same file,
// the same size. (Its time is not asked: some hosts set it again on close.)
bool IsTheCopy(const FileStamp& staged, const host::EntryInfo& now) {
  return staged.size == now.size && staged.device == now.device && staged.inode == now.inode;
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

void Touched(const JournalEntry& e, Outcome outcome, std::map<std::string, std::string>* files,
             std::set<std::string>* dirs) {
  if (!Out(outcome)) return;
  dirs->insert(host::DosParent(e.path));
  if (e.kind == Kind::MarkSent && outcome == Outcome::Done) (*files)[e.path] = e.path;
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

Outcome ApplyStep(host::FileSystem& fs, const JournalEntry& e, const std::vector<Outcome>& before) {
  for (std::size_t i : e.after) {
    if (i < before.size() && Out(before[i])) continue;
    // A source taken out of the way for a publication that did not come
    // goes back under its name.
    if (e.kind == Kind::Remove) host::Check(fs.PutBack(e.path), "rename", e.path);
    return Outcome::Skipped;
  }
  host::EntryInfo info;
  switch (e.kind) {
    case Kind::Publish:
      // The data waits under its temporary name until it is published. Once
      // that name is gone it is out only if the copy stands under its real
      // name; a copy gone altogether is not out, and nothing that waits for
      // it is done. The rename itself tells whether the temporary name is
      // still there (it and the copy's name lie in one directory: one that
      // has gone takes both).
      if (int err = fs.Rename(e.temp, e.path);
          err != host::DOS_FILE_NOT_FOUND && err != host::DOS_PATH_NOT_FOUND) {
        host::Check(err, "rename", e.path);
        return Outcome::Done;
      }
      return StatOf(fs, e.path, &info) && IsTheCopy(*e.stamp, info) ? Outcome::NotNeeded
                                                                    : Outcome::Failed;
    case Kind::Replace: {
      if (!StatOf(fs, e.temp, &info)) return Outcome::NotNeeded;
      host::EntryInfo current;
      bool there = StatOf(fs, e.path, &current);
      // Changed by someone else since it was read: what it holds now stays.
      bool same = e.stamp ? there && e.stamp->Matches(current) : !there;
      if (!same) {
        host::Check(fs.Delete(e.temp), "delete", e.temp);
        return Outcome::NotNeeded;
      }
      host::Check(fs.Rename(e.temp, e.path), "rename", e.path);
      return Outcome::Done;
    }
    case Kind::Remove: {
      // Out of the way of a mailer that adds to it as it goes, where the
      // host can: a file added to after it was copied stays.
      bool deleted = false;
      host::Check(
          fs.DeleteIf(
              e.path,
              [&](const host::EntryInfo& now) { return !now.directory && e.stamp->Matches(now); },
              &deleted),
          "delete", e.path);
      return deleted ? Outcome::Done : Outcome::NotNeeded;
    }
    case Kind::Kill:
      return KillIf(fs, e.path, SameMessage(*e.stamp)) ? Outcome::Done : Outcome::NotNeeded;
    case Kind::MarkSent:
      // Setting the bit again does no harm: a message marked before the
      // stop is marked once more.
      return MarkSentIf(fs, e.path, SameMessage(*e.stamp)) ? Outcome::Done : Outcome::NotNeeded;
  }
  return Outcome::NotNeeded;
}

}  // namespace kestrix
