/*
 * Builds and parses names by string work; only AsidePath asks the file system, for a name's stored
 * spelling. Builders and parsers are pairs that must change together: ParseOwnFileName recognises
 * the names OwnFilePath builds, while ParseHiddenName and, for whole paths, AsideOwner take the
 * hidden names apart again.
 */
#include "kestrix/own_files.h"

#include "host/dos_text.h"
#include "host/host.h"
#include "host/wildcard.h"
#include "kestrix/feed.h"
#include "kestrix/run.h"
#include "toolkit/files.h"
#include "toolkit/strings.h"

namespace kestrix {
namespace {

constexpr std::string_view kLock = "KESTRIX.LCK";
constexpr std::string_view kJournal = "KESTRIX.JNL";
constexpr std::string_view kKeptJournal = "KESTRIX.J";  // and two digits
constexpr std::string_view kPosition = "KESTRIX.XFL";
constexpr std::string_view kOverLimit = "KESTRIX.CAP";

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && Upper(std::string(a)) == Upper(std::string(b));
}

}  // namespace

std::string OwnFilePath(const Run& run, OwnFile file, int n) {
  switch (file) {
    case OwnFile::Lock:
      return run.DefaultPath + std::string(kLock);
    case OwnFile::Journal:
      return run.DefaultPath + std::string(kJournal);
    case OwnFile::KeptJournal:
      // 7 gives KESTRIX.J07; from 100 on there would be three digits, which ParseOwnFileName does
      // not recognise.
      return run.DefaultPath + std::string(kKeptJournal) + (n < 10 ? "0" : "") + std::to_string(n);
    case OwnFile::TransferLogPosition:
      return run.DefaultPath + std::string(kPosition);
    case OwnFile::UploadsOverLimit:
      return run.DefaultPath + std::string(kOverLimit);
  }
  return std::string();
}

std::optional<OwnFile> ParseOwnFileName(std::string_view name) {
  if (SameName(name, kLock)) return OwnFile::Lock;
  if (SameName(name, kJournal)) return OwnFile::Journal;
  if (SameName(name, kPosition)) return OwnFile::TransferLogPosition;
  if (SameName(name, kOverLimit)) return OwnFile::UploadsOverLimit;
  // KESTRIX.J07 passes: nine matching characters, then two digits. J00 is refused, as kept
  // journals are numbered from 1.
  if (name.size() == kKeptJournal.size() + 2 &&
      SameName(name.substr(0, kKeptJournal.size()), kKeptJournal) &&
      name[kKeptJournal.size()] >= '0' && name[kKeptJournal.size()] <= '9' &&
      name[kKeptJournal.size() + 1] >= '0' && name[kKeptJournal.size() + 1] <= '9' &&
      name.substr(kKeptJournal.size()) != "00")
    return OwnFile::KeptJournal;
  return std::nullopt;
}

std::string HiddenPath(std::string_view path, HiddenKind kind) {
  if (kind == HiddenKind::Temporary) return CopyTempName(path);
  // Split here, the path gets its dot before the name and not before the directory: C:\OUT\A.PKT
  // becomes C:\OUT\.A.PKT.del.
  const std::size_t end = host::DosDirectoryEnd(path);
  std::string aside(path.substr(0, end));
  aside += '.';
  aside += path.substr(end);
  aside += ".del";
  return aside;
}

std::string AsidePath(host::FileSystem& fs, const std::string& path) {
  std::string stored;
  // Without a stored name, the spelling in the path has to do.
  if (fs.StoredName(path, &stored) != host::DOS_OK || stored.empty())
    return HiddenPath(path, HiddenKind::Aside);
  std::string dir = host::DosParent(path);
  // A bare C: gets no backslash, which would turn the drive's current directory into its root.
  if (!dir.empty() && dir.back() != '\\' && dir.back() != '/' && dir.back() != ':') dir += '\\';
  return dir + "." + stored + ".del";
}

std::string AsideOwner(std::string_view aside) {
  const std::size_t end = host::DosDirectoryEnd(aside);
  std::string_view name = aside.substr(end);
  // Six characters are the least: a dot, one of the name, four of the ending. The ending is not
  // compared, so callers pass only names aside.
  if (name.size() < 6 || name[0] != '.') return std::string(aside);
  return std::string(aside.substr(0, end)) + std::string(name.substr(1, name.size() - 5));
}

std::optional<HiddenName> ParseHiddenName(std::string_view name) {
  if (name.size() < 6 || name[0] != '.') return std::nullopt;
  const std::string_view ending = name.substr(name.size() - 4);
  std::optional<HiddenKind> kind;
  if (SameName(ending, ".tmp")) kind = HiddenKind::Temporary;
  if (SameName(ending, ".del")) kind = HiddenKind::Aside;
  if (!kind) return std::nullopt;
  // Drops the dot in front and the four characters of the ending: .MAIL.PKT.tmp gives MAIL.PKT.
  const std::string_view real = name.substr(1, name.size() - 5);
  if (!PlainFileName(real)) return std::nullopt;
  return HiddenName{*kind, std::string(real)};
}

}  // namespace kestrix
