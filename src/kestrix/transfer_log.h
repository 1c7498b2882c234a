// The FTP server's transfer log (XFERLOG), read as it grows, for the
// collection (-I): which uploads its latest entries say are incomplete.
// What was read is kept between runs in KESTRIX.XFL in DefaultPath.
//
// The log is only ever a reason for an upload to wait. A KESTRIX.XFL that
// is lost, damaged or of another version reads the log again from its top,
// and the rotated files beside it (but the compressed ones) from theirs.
//
// Its files are the log and what it was rotated to: a session of the FTP
// server (vsftpd's) writes to the file it opened when it began until it
// ends, also once that file has been renamed, so a rotated file is read on
// while it is found next to the log under a name that begins with the
// log's, until it has stood unchanged for a day. The last run's log gone
// (rotated twice, on into a compressed file, or deleted) gives one warning
// line; a rotated file that cannot be read, one a file. Of one second in two
// files the complete entry counts as the later; a line read later that is
// older than the entry kept does not undo it.
//
// Calling sequence (CollectUploads):
//
//   TransferLog log(run);    // run.TransferLogPath set; run.DefaultPath for KESTRIX.XFL
//   log.Update();            // once, before any upload is judged
//   log.Incomplete(dir, name) ... for each upload
//   log.Save();              // once, after the collection's batch is done
//
// Error handling: a log that cannot be opened or read gives one warning
// line and sets run.Warnings; what it said when last read still holds, and
// it is read on from the same place, as of the same time, next run. A
// KESTRIX.XFL that cannot be read or parsed is as none. One that cannot be
// written costs a line in the log (Detail) and, next run, a read from where
// it was kept before. Nothing else fails out of these calls but a
// host::IoError, as everywhere: from ReplaceFile, when KESTRIX.XFL or its
// directory cannot be synced or closed, and from the activity log's own
// lines. In test mode (-T) nothing is kept.
//
// KESTRIX.XFL, written whole by ReplaceFile (text, each line ended by "\n";
// numbers in decimal):
//
//   xfl       = title *(time / entry / position)   ; written in this order
//   title     = "KESTRIX transfer log 4" LF
//   time      = "T " ns LF            ; the disk's time when it was read
//   entry     = "E " status SP when SP user SP path LF
//   status    = "c" / "i"             ; the upload's latest entry: complete, incomplete
//   when      = the entry's time as ParseTransferLogLine gives it; -1 not known
//   user      = the login that sent it; "*" not known
//   path      = the rest of the line, as ParseTransferLogLine resolved it
//   position  = "F " device SP inode SP offset [SP head] LF
//
// A position says that the file of that device and inode was read up to
// `offset`, the end of a whole line; `head` is the FNV-1a hash of its first
// min(offset, 256) bytes (a deleted file's number is given again: another
// beginning is another file, read from its top). Positions come oldest
// first, the log's own last, and after the entries, so that a file cut
// short keeps no position without the entries read up to it. Lines after
// the last LF are not read. A line of any other kind, a field that does
// not read, a negative offset, no position at all, or a file over 16 MiB
// makes the whole file count as none. The earlier forms are still read:
// "KESTRIX transfer log 1" (one position, without "F ", then one path a
// line, each incomplete, of no known user), "KESTRIX transfer log 2"
// (positions, then "I " user SP path lines, incomplete, their times not
// known) and "KESTRIX transfer log 3" (as 4, its times counted with every
// month 32 days and every minute 61 seconds); their paths are resolved.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrix/run.h"

namespace kestrix {

class TransferLog {
 public:
  explicit TransferLog(Run& run);

  // Reads what the log's files gained since the last run.
  void Update();

  // Whether the latest entry of any user for the upload `name` in `dir` is
  // incomplete. A server that logs the paths inside each feed's jail ("/in")
  // logs the same path for every feed: one user's complete transfer says
  // nothing of another's cut off under that name, and without the feed's
  // login every user's entries count.
  // `login`, where given, is the feed's own FTP login: only its entries
  // (and those of no known user) count.
  bool Incomplete(const std::string& dir, const std::string& name,
                  const std::string& login = std::string()) const;

  // Keeps the positions and entries for the next run.
  void Save();

 private:
  // How far a file was read, and how it begins.
  struct Position {
    std::uint64_t device = 0, inode = 0;
    std::int64_t offset = 0;
    std::uint64_t head = 0;  // a hash of its first min(offset, kHeadBytes) bytes
    bool headKnown = false;
    bool operator==(const Position&) const = default;
  };

  // What one file's new lines say of each upload: its latest entry's
  // status and time (no earlier than the lines before it in that file).
  struct Entry {
    char status = 0;
    std::int64_t when = -1;
  };
  // An upload as the log names it: the user who sent it (empty: not
  // known), and its path.
  using Key = std::pair<std::string, std::string>;
  struct Gained {
    std::map<Key, Entry> byKey;
    std::int64_t when = -1;
  };

  int Head(host::FileHandle file, std::int64_t offset, std::uint64_t* head);
  Position Resume(host::FileHandle file, const host::EntryInfo& info, const Position& p);
  int ReadOn(host::FileHandle file, std::int64_t size, Position* at, Gained* gained);
  void Unreadable(int err);
  void LoadKept();
  void FindRotated(const host::EntryInfo& log, std::vector<Position>* files,
                   std::vector<Gained>* gained);
  // A rotated file found beside the log: its path, and what it is.
  struct Rotated {
    std::string path;
    host::EntryInfo info;
  };
  void ReadAllRotated(const std::vector<std::string>& paths, std::vector<Rotated>& found,
                      std::vector<Position>* files, std::vector<Gained>* gained);
  int ReadRotated(const std::vector<std::string>& paths, const std::string& hint, const Position& p,
                  host::EntryInfo* info, Position* at, std::vector<Gained>* gained);
  void CantReadRotated(const std::string& path, int err);
  int ReadFrom(host::FileHandle file, std::int64_t size, std::int64_t* offset, Gained* gained);
  static void Take(std::string_view line, Gained* gained);
  void Merge(const std::vector<Gained>& gained);

  Run& run_;
  const std::string keep_;
  std::vector<Position> kept_;  // oldest first; the log's own last
  // Each upload's latest entry, by user and path; those that held an upload
  // back this run; the newest entry's time.
  std::map<Key, Entry> latest_;
  mutable std::set<Key> asked_;
  // When the last run read the log, and this one (the disk's time).
  std::int64_t readAt_ = 0, now_ = 0;
  std::int64_t newest_ = -1;
  bool usable_ = false;
  bool changed_ = false;
};

// Whether a transfer log's path ("/in/X.PKT", "/srv/ftp/f2/in/x.pkt") names
// the file `name` of the directory `dosDir` (C:\FTP\F2\IN): the same last
// name, and the directories above it the same as far as both paths go, in
// any case. A server that logs paths inside a feed's jail ("/in") thus
// matches every feed's inbound of that name.
bool TransferLogNames(std::string_view logPath, std::string_view dosDir, std::string_view name);

}  // namespace kestrix
