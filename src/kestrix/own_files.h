// The program's own files, named and recognised in this one place: those
// in the default path (the run lock, the journal and the journals kept
// aside, the transfer log's kept position, the uploads
// over MAXUPLOAD warned of) and the hidden names it gives
// files beside their real ones (a copy staged under ".NAME.tmp", a file
// taken out of its writer's way to ".NAME.del").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrix {

struct Run;
}
namespace kestrix::host {
class FileSystem;
}
namespace kestrix {

enum class OwnFile {
  Lock,                 // KESTRIX.LCK
  Journal,              // KESTRIX.JNL
  KeptJournal,          // KESTRIX.J01 to .J99
  TransferLogPosition,  // KESTRIX.XFL
  UploadsOverLimit,     // KESTRIX.CAP
};

// The file's path in the run's default path; `n` numbers a kept journal.
std::string OwnFilePath(const Run& run, OwnFile file, int n = 0);
// Which of the program's files a name in the default path is.
std::optional<OwnFile> ParseOwnFileName(std::string_view name);

// A hidden name beside a file's real one, and what it is for.
enum class HiddenKind {
  Temporary,  // ".NAME.tmp": a copy or a new content, not yet in place
  Aside,      // ".NAME.del": a file taken out of the way, to be deleted
};
struct HiddenName {
  HiddenKind kind;
  std::string name;  // the real name it stands beside
};

// The hidden name of that kind beside `path` (DOS path text).
std::string HiddenPath(std::string_view path, HiddenKind kind);
// The name aside of the file at `path`, formed from its name as the host
// stores it, so that it goes back under that very name; and the path a
// name aside stands for, in that case.
std::string AsidePath(host::FileSystem& fs, const std::string& path);
std::string AsideOwner(std::string_view aside);
// What a directory entry's name is, when it is one of this program's
// hidden names of a file whose name is a plain DOS name.
std::optional<HiddenName> ParseHiddenName(std::string_view name);

}  // namespace kestrix
