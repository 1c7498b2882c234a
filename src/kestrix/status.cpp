#include "kestrix/status.h"

#include <cstdio>

#include "kestrix/feed.h"
#include "kestrix/log.h"
#include "toolkit/strings.h"

namespace kestrix {

namespace {
constexpr std::int64_t kSecondNs = 1000000000;
}  // namespace

Waiting WaitingIn(Run& run, const std::string& dir) {
  Waiting w;
  host::FileSystem& fs = run.host.fs;
  auto search = fs.Find(dir + "\\*.*");
  host::DirEntry e;
  std::vector<std::string> names;
  while (search->Next(&e))
    if (!e.directory && !e.name.empty() && e.name[0] != '.') names.push_back(e.name);
  search.reset();
  for (const std::string& name : names) {
    host::EntryInfo info;
    if (fs.Stat(dir + "\\" + name, &info) != host::DOS_OK || info.directory) continue;
    ++w.files;
    w.bytes += info.size;
    if (w.oldestNs == 0 || info.mtimeNs < w.oldestNs) w.oldestNs = info.mtimeNs;
  }
  return w;
}

std::string HumanSize(std::int64_t bytes) {
  if (bytes < 1024) return Int_to_Str(bytes) + " B";
  const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
  double v = static_cast<double>(bytes) / 1024;
  int u = 0;
  while (v >= 1024 && u < 3) {
    v /= 1024;
    ++u;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", v, units[u]);
  return text;
}

std::string HumanAge(std::int64_t ns) {
  const std::int64_t minutes = ns / (60 * kSecondNs);
  auto plural = [](std::int64_t n, const char* one) {
    return Int_to_Str(n) + " " + one + (n == 1 ? "" : "s");
  };
  if (minutes < 60) return plural(minutes, "minute");
  if (minutes < 24 * 60) return plural(minutes / 60, "hour");
  return plural(minutes / (24 * 60), "day");
}

void WarnStale(Run& run) {
  if (run.StaleDays < 0) return;
  const std::int64_t now = run.host.clock.UnixNs();
  const std::int64_t limit = static_cast<std::int64_t>(run.StaleDays) * 86400 * kSecondNs;
  for (int slot = 1; slot <= FeedCount(run); ++slot) {
    const FeedRecord& feed = run.Feed(slot);
    if (!HasOutbound(feed)) continue;
    const Waiting w = WaitingIn(run, feed.FTPOutPath);
    if (w.files == 0 || now - w.oldestNs <= limit) continue;
    Report(run, "Warning: FTP feed " + FeedAddress(feed) + " has not collected " +
                    Int_to_Str(w.files) + (w.files == 1 ? " file" : " files") + " (" +
                    HumanSize(w.bytes) + ") from " + feed.FTPOutPath + "; the oldest is " +
                    HumanAge(now - w.oldestNs) + " old!");
  }
}

}  // namespace kestrix
