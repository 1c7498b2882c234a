#include "kestrix/inbounds.h"

#include <map>
#include <vector>

#include "host/dos_text.h"
#include "kestrix/feed.h"
#include "kestrix/log.h"
#include "kestrix/own_files.h"
#include "toolkit/strings.h"

namespace kestrix {
namespace {

DirIdentity Look(host::FileSystem& fs, const std::string& path) {
  DirIdentity id;
  host::EntryInfo info;
  id.looked = fs.Stat(path, &info);
  if (id.looked == host::DOS_OK && !info.directory) id.looked = host::DOS_PATH_NOT_FOUND;
  if (id.looked != host::DOS_OK) return id;
  id.device = info.device;
  id.inode = info.inode;
  return id;
}

bool HasIdentity(const DirIdentity& id) {
  return id.looked == host::DOS_OK && id.inode != 0;
}

// The directory looked at now is the one held: there, and the same one.
bool StillThatDirectory(const DirIdentity& now, const DirIdentity& held) {
  return now.looked == host::DOS_OK && now.device == held.device && now.inode == held.inode;
}

// The key a path in the directory has for its directory, as DosParent forms
// it: ".." and "." taken out as the file system takes them.
std::string DirKeyOf(const std::string& dir) {
  return host::DosKey(host::DosParent(dir + "\\X"));
}

struct Place {
  std::string what;  // "the PKTDIR C:\PKT", "the FTPOUT C:\FTP\OUT of 1:234/5.0"
  std::string path;
  DirIdentity id;
};

[[noreturn]] void Refuse(Run& run, const std::string& first, const Place& place) {
  Show(run, "");
  Show(run, first + " is " + place.what + "!", kError);
  Show(run, "With -I nothing is done while they are one directory.", kError);
  Terminate(245);
}

}  // namespace

void HoldInbounds(Run& run) {
  host::FileSystem& fs = run.host.fs;
  run.FTPInHeld = run.FTPInPath.empty() ? DirIdentity{} : Look(fs, run.FTPInPath);
  for (int slot = 1; slot <= FeedCount(run); ++slot) {
    FeedRecord& feed = run.Feed(slot);
    feed.FTPInHeld = feed.FTPInPath.empty() ? DirIdentity{} : Look(fs, feed.FTPInPath);
    // A feed that can swap its FTPIN for a link can do so between two runs
    // too, and a run that began then would hold the link's target: so a
    // feed's FTPIN that is a link is never collected from.
    host::Examined e;
    if (feed.FTPInHeld.looked == host::DOS_OK && fs.Examine(feed.FTPInPath, &e) == host::DOS_OK)
      feed.FTPInHeld.link = e.link;
  }
}

bool OneDirectory(std::string_view a, const DirIdentity& ia, std::string_view b,
                  const DirIdentity& ib) {
  if (SameDirectory(a, b)) return true;
  // Both fields: a host that could not read a volume's serial gives 0 for
  // it, and only the same 0 with the same file index is the same directory.
  return HasIdentity(ia) && HasIdentity(ib) && ia.device == ib.device && ia.inode == ib.inode;
}

void RefuseSharedInbounds(Run& run) {
  host::FileSystem& fs = run.host.fs;
  std::vector<Place> places;
  // `what` and the path, then `after`.
  auto add = [&](const std::string& what, std::string path, const std::string& after = "") {
    if (path.empty()) return;
    if (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    places.push_back({what + " " + path + after, path, Look(fs, path)});
  };
  add("the PKTDIR", run.PacketPath);
  add("the QUEDIR", run.QuePath);
  add("the NETDIR", run.NetPath);
  // Where the lock, the journal, KESTRIX.XFL and the ArcMail histories are
  // kept, and where the configuration was read.
  add("KESTRIX's own directory", host::DosParent(OwnFilePath(run, OwnFile::Lock)));
  add("KESTRIX's own directory", host::DosParent(run.DefaultPath + run.ConfigFName));
  if (!run.LogFName.empty()) add("the LOGFILE's directory", host::DosParent(run.LogFName));
  for (int slot = 1; slot <= FeedCount(run); ++slot) {
    const FeedRecord& feed = run.Feed(slot);
    if (HasOutbound(feed)) add("the FTPOUT", feed.FTPOutPath, " of " + FeedAddress(feed));
  }
  // Collected uploads keep their names there: a KESTRIX.JNL or KESTRIX.XFL
  // or a history's name would be taken for this program's own file, a
  // packet's for one D'Bridge queued.
  if (!run.FTPInPath.empty())
    for (const Place& p : places)
      if (OneDirectory(run.FTPInPath, run.FTPInHeld, p.path, p.id))
        Refuse(run, "Error: The system's FTPIN " + run.FTPInPath, p);
  for (int slot = 1; slot <= FeedCount(run); ++slot) {
    const FeedRecord& feed = run.Feed(slot);
    if (!HasOwnInbound(run, feed)) continue;
    for (const Place& p : places)
      if (OneDirectory(feed.FTPInPath, feed.FTPInHeld, p.path, p.id))
        Refuse(run, "Error: The FTPIN " + feed.FTPInPath + " of " + FeedAddress(feed), p);
  }
}

bool InboundStillHeld(Run& run, const FeedRecord& feed) {
  const DirIdentity& held = feed.FTPInHeld;
  const std::string of = "The FTPIN " + feed.FTPInPath + " of " + FeedAddress(feed);
  auto missing = [](int err) {
    return err == host::DOS_FILE_NOT_FOUND || err == host::DOS_PATH_NOT_FOUND;
  };
  std::string why;
  if (held.link) {
    why = "Warning: " + of +
          " is a symbolic link, which its feed may have made; nothing of it is collected "
          "(name the directory itself).";
  } else if (held.looked != host::DOS_OK) {
    why = missing(held.looked) ? "Warning: " + of + " is not there; nothing of it is collected."
                               : "Warning: Can't look at t" + of.substr(1) + " (error " +
                                     Int_to_Str(held.looked) + "); nothing of it is collected.";
  } else {
    const DirIdentity now = Look(run.host.fs, feed.FTPInPath);
    if (now.looked != host::DOS_OK && !missing(now.looked)) {
      why = "Warning: Can't look at t" + of.substr(1) + " (error " + Int_to_Str(now.looked) +
            "); nothing more of it is collected.";
    } else if (!StillThatDirectory(now, held)) {
      why = "Warning: " + of +
            " is no longer the directory it was when the run began; nothing more of it is "
            "collected.";
    }
  }
  if (why.empty()) return true;
  Report(run, why);
  run.Warnings = true;
  return false;
}

DirectoryCheck HeldInboundCheck(Run& run) {
  std::map<std::string, const FeedRecord*> held;
  for (int slot = 1; slot <= FeedCount(run); ++slot) {
    const FeedRecord& feed = run.Feed(slot);
    if (HasOwnInbound(run, feed) && HasIdentity(feed.FTPInHeld))
      held.emplace(DirKeyOf(feed.FTPInPath), &feed);
  }
  if (held.empty()) return {};
  host::FileSystem& fs = run.host.fs;
  return [held = std::move(held), &fs](const std::string& path) {
    auto found = held.find(host::DosKey(host::DosParent(path)));
    if (found == held.end()) return DirState::Free;
    return StillThatDirectory(Look(fs, found->second->FTPInPath), found->second->FTPInHeld)
               ? DirState::Held
               : DirState::Lost;
  };
}

}  // namespace kestrix
