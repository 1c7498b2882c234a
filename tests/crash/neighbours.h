// The programs around KESTRIX, acting on the sample system while a run is
// stopped and before the next one starts: the feeds fetch what is in their
// FTP outbound directories, D'Bridge queues more under the names it used
// before, the tosser takes what is in the system's inbound. Each act is
// written into the MailSystem, so that CheckMailSystem judges the runs
// against what was really queued, and counts what was fetched or tossed as
// out and collected. POSIX only: D'Bridge writes through plain descriptors.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "crash/mail_system.h"

namespace kestrix::testing {

// What the neighbours did at one stop point.
struct NeighbourActs {
  int fetched = 0;    // files the feeds fetched
  int tossed = 0;     // files the tosser took
  int appended = 0;   // messages appended to a packet still under its name
  int madeAgain = 0;  // packets, bundles and attaches made anew under an old name
};

// D'Bridge's way of writing: open by name, write, close. It never looks
// again whether the file it wrote to still has its name.
inline void WriteByName(const std::filesystem::path& p, const std::string& bytes, int flags) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC | flags, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + p.string());
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      throw std::system_error(err, std::generic_category(), "write " + p.string());
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// Takes every file under a real name out of `from` into `to`, as a client
// that reads a file and then deletes it does: the name and the inode are
// free again afterwards. Hidden names are passed by, as FTP servers and
// tossers pass them by.
inline int TakeAll(const std::filesystem::path& root, const std::string& from,
                   const std::string& to) {
  namespace fs = std::filesystem;
  int taken = 0;
  std::error_code ec;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(root / from, ec)) {
    const std::string name = e.path().filename().string();
    if (!name.empty() && name[0] != '.' && e.is_regular_file()) files.push_back(e.path());
  }
  fs::create_directories(root / to);
  for (const fs::path& file : files) {
    std::string bytes;
    if (!ReadHostBytes(file, &bytes)) continue;
    fs::path target = root / to / file.filename();
    for (int n = 2; fs::exists(target); ++n)
      target = root / to / (file.filename().string() + "." + std::to_string(n));
    WriteHostBytes(target, bytes);
    fs::remove(file);
    ++taken;
  }
  return taken;
}

// Each feed fetches (and deletes) everything under a real name in its FTP
// outbound directory.
inline void FeedsFetch(const std::filesystem::path& root, MailSystem& s, NeighbourActs& acts) {
  if (s.fetched.size() != s.outbound.size()) {
    s.fetched.clear();
    for (std::size_t i = 0; i < s.outbound.size(); ++i)
      s.fetched.push_back("fetched/F" + std::to_string(i + 1));
  }
  for (std::size_t i = 0; i < s.outbound.size(); ++i)
    acts.fetched += TakeAll(root, s.outbound[i], s.fetched[i]);
}

// The tosser takes everything under a real name in the system's inbound.
inline void TosserTakes(const std::filesystem::path& root, MailSystem& s, NeighbourActs& acts) {
  if (s.inbound.empty()) return;
  if (s.tossed.empty()) s.tossed = "tossed";
  acts.tossed += TakeAll(root, s.inbound, s.tossed);
}

inline std::size_t ItemNamed(const MailSystem& s, const std::string& label) {
  for (std::size_t i = 0; i < s.items.size(); ++i)
    if (s.items[i].label == label) return i;
  return s.items.size();
}

// Whether a copy of the item as first queued is in its feed's outbound
// directory or among what the feed fetched.
inline bool CopyIsOut(const std::filesystem::path& root, const MailSystem& s,
                      const QueuedItem& it) {
  namespace fs = std::filesystem;
  const std::size_t feed = static_cast<std::size_t>(it.feed - 1);
  std::vector<std::string> dirs = {s.outbound[feed]};
  if (feed < s.fetched.size()) dirs.push_back(s.fetched[feed]);
  for (const std::string& dir : dirs) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root / dir, ec)) {
      std::string bytes;
      const std::string name = e.path().filename().string();
      if (!name.empty() && name[0] != '.' && ReadHostBytes(e.path(), &bytes) && bytes == it.bytes)
        return true;
    }
  }
  return false;
}

// D'Bridge queues more, under the names of what was queued:
// - a netmail message for two packets, in its order: the stored message,
//   the packed message appended to the packet by name (the packet made
//   anew, with a header of its own, where the old one was taken away),
//   then the line in the packet queue file;
// - a new bundle under the name of each bundle that was taken away;
// - a new file under the name of each attach already out, with a new line.
// Every new file differs in size from the old one, so no stamp matches.
inline void DBridgeQueues(const std::filesystem::path& root, MailSystem& s, NeighbourActs& acts) {
  namespace fs = std::filesystem;
  struct NewMessage {
    const char* packet;
    int number;
    bool killSent;
    const char* line;
  };
  const NewMessage kMessages[] = {
      {"feed 1 N packet", 40, false, "N M P40 1:234/1.0 1:234/5.0"},
      {"feed 2 C packet", 41, true, "C M K41 2:250/101.0 1:234/1.0"},
  };
  for (const NewMessage& nm : kMessages) {
    std::size_t p = ItemNamed(s, nm.packet);
    if (p == s.items.size()) continue;
    const std::string label = "message " + std::to_string(nm.number);
    const std::string packed =
        ItemBytes(label + ", packed", 150 + static_cast<std::size_t>(nm.number));
    StoredMessage m{nm.number, p, nm.killSent,
                    MessageBytes(nm.number, nm.killSent ? 0x0181 : 0x0101), nm.line};
    WriteByName(root / MessagePath(nm.number), m.bytes, O_CREAT | O_TRUNC);
    const fs::path packet = root / s.items[p].source;
    if (fs::exists(packet)) {
      WriteByName(packet, packed, O_APPEND);
      s.items[p].appended.push_back({label + " appended to the " + s.items[p].label, packed});
      m.part = s.items[p].appended.size();
      ++acts.appended;
    } else {
      QueuedItem again = s.items[p];
      again.label += " made again for " + label;
      again.bytes = ItemBytes(again.label + ", header", 58) + packed;
      again.appended.clear();
      WriteByName(packet, again.bytes, O_CREAT | O_TRUNC);
      s.items.push_back(again);
      m.packet = s.items.size() - 1;
      ++acts.madeAgain;
    }
    WriteByName(root / s.items[m.packet].queueFile, std::string(nm.line) + "\r\n",
                O_CREAT | O_APPEND);
    s.messages.push_back(m);
  }

  const std::size_t queuedBefore = s.items.size();
  for (std::size_t i = 0; i < queuedBefore; ++i) {
    const QueuedItem& it = s.items[i];
    if (!it.exportable) continue;
    bool again = (it.kind == ItemKind::Bundle && !fs::exists(root / it.source)) ||
                 (it.kind == ItemKind::Attach && CopyIsOut(root, s, it));
    if (!again) continue;
    QueuedItem next = it;
    next.label += ", queued again under its name";
    next.bytes = ItemBytes(next.label, it.bytes.size() + 17);
    next.appended.clear();
    WriteByName(root / next.source, next.bytes, O_CREAT | O_TRUNC);
    if (next.kind == ItemKind::Attach)
      WriteByName(root / next.queueFile, next.queueLine + "\r\n", O_CREAT | O_APPEND);
    s.items.push_back(std::move(next));
    ++acts.madeAgain;
  }
}

// All of them, between a stop and the next run.
inline NeighbourActs NeighboursAct(const std::filesystem::path& root, MailSystem& s) {
  NeighbourActs acts;
  DBridgeQueues(root, s, acts);
  FeedsFetch(root, s, acts);
  TosserTakes(root, s, acts);
  return acts;
}

}  // namespace kestrix::testing
