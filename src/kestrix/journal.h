// The redo journal of one batch of hand-offs. It is written and flushed once
// the batch's data is durable under hidden temporary names and before the
// first of them is published; it lists what the batch publishes and what it
// then removes, rewrites, marks or kills. A run that finds a journal at its
// start finishes that batch instead of exporting its items a second time.
//
// The file is text, one entry a line, CR LF, and ends with a line that
// counts the entries and holds a CRC-32 of everything before it, so that a
// journal cut short or damaged is never taken for a whole one:
//
//   KESTRIX JOURNAL 3
//   KIND PATH TEMP STAMP AFTER SOURCE SOURCESTAMP     one entry, seven fields
//   ...
//   END COUNT CRC                                    CRC: eight hex digits
//
// KIND is a letter of JournalEntry::Kind. PATH, TEMP and SOURCE are DOS
// path text with a blank, a control character, "%" and every byte beyond
// ASCII written %XX, and "-" for an empty field. A STAMP is
// "SIZE,VERSION,DEVICE,INODE" or "-"; AFTER is entry numbers counted from
// 0 with "," between them, or "-".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace kestrix {

// Which file a step applies to, so that a step redone by a later run never
// touches a file that has been replaced since: its size, its version and its
// identity. The version of a file is its modification time; that of a stored
// message is a checksum of its header without the attribute word, since the
// step itself changes the time and a power cut may keep the new time but
// lose the new header.
struct FileStamp {
  std::int64_t size = 0;
  std::int64_t version = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  static FileStamp Of(const host::EntryInfo& info, std::int64_t v) {
    return FileStamp{info.size, v, info.device, info.inode};
  }
  static FileStamp Of(const host::EntryInfo& info) { return Of(info, info.mtimeNs); }
  bool Matches(const host::EntryInfo& info, std::int64_t v) const { return *this == Of(info, v); }
  bool Matches(const host::EntryInfo& info) const { return Matches(info, info.mtimeNs); }
  bool operator==(const FileStamp&) const = default;
};

struct JournalEntry {
  enum class Kind : char {
    // An item reaches its feed: temp renamed to path, where no file has
    // that name (Publish) or over one of that name (PublishOver: a file
    // attach or transfer, which replaces by design). `stamp` is the copy's;
    // `source` and `sourceStamp` the file copied, which must still be that
    // file (unless a take-aside it waits for has looked at it already).
    Publish = 'P',
    PublishOver = 'O',
    // A file that goes once its copy is out, taken out of its writer's way:
    // path renamed to temp (".NAME.del"), only while it is still `stamp`
    // and, where the host can tell, no other program has it open.
    TakeAside = 'A',
    // The same for a queue file, which may only have grown: its first
    // stamp.size bytes must have the CRC-32 stamp.version.
    TakeAsideQueue = 'G',
    // A queue file's new content (temp, of stamp.size bytes), with what
    // was added to it before it was taken aside, and what its writer has
    // put under its name since, at path.
    Rewrite = 'Q',
    Replace = 'R',   // rename temp over path, if path is still `stamp` (or still absent)
    Remove = 'D',    // delete the file taken aside to temp, once its copy is out
    MarkSent = 'S',  // set the sent bit of the message path, if it is still `stamp`
    Kill = 'K',      // delete the message path, if it is still `stamp`
  };
  Kind kind = Kind::Publish;
  std::string path;                // DOS path text
  std::string temp;                // the hidden name the data waits under, or the name aside
  std::optional<FileStamp> stamp;  // none: Replace of a file that did not exist
  // The steps (by their place in the journal, each before this one) that
  // must be done before this one may be: a source is removed or a message
  // marked only once its copy is out, a queue line dropped only once its
  // item is dealt with.
  std::vector<std::size_t> after;
  std::string source;                    // Publish, PublishOver: the file copied
  std::optional<FileStamp> sourceStamp;  // and its stamp when it was copied

  bool operator==(const JournalEntry&) const = default;
};

// The journal's bytes.
std::string EncodeJournal(const std::vector<JournalEntry>& entries);

// The entries of a whole journal; nothing when the text is not one (cut
// short, damaged, of another version).
std::optional<std::vector<JournalEntry>> DecodeJournal(std::string_view bytes);

// The directories a journal that cannot be decoded (cut, or damaged) still
// names as holding a take-aside, read from each of its lines that parse:
// never steps to redo, only places where a file may stand aside.
std::vector<std::string> AsideDirectoriesOf(std::string_view bytes);

// CRC-32 (the one of zip and PNG).
std::uint32_t Crc32(std::string_view bytes);

}  // namespace kestrix
