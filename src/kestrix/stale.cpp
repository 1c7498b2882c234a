/*
 * Measures each feed's outbound with the same WaitingIn, and words sizes and ages with the same
 * helpers, as the status display.
 */
#include "kestrix/stale.h"

#include "kestrix/feed.h"
#include "kestrix/log.h"
#include "kestrix/status.h"
#include "toolkit/strings.h"

namespace kestrix {

void WarnStale(Run& run) {
  if (run.StaleDays < 0) return;
  constexpr std::int64_t kSecondNs = 1000000000;
  const std::int64_t now = run.host.clock.UnixNs();
  const std::int64_t limit = static_cast<std::int64_t>(run.StaleDays) * 86400 * kSecondNs;
  for (int slot = 1; slot <= FeedCount(run); ++slot) {
    const FeedRecord& feed = run.Feed(slot);
    if (!HasOutbound(feed)) continue;
    const Waiting w = WaitingIn(run, feed.FTPOutPath);
    // The count is tested first because without a file there is no oldest time to subtract. With
    // STALE 3 the limit is 259200 seconds, and a file exactly that old is not yet named.
    if (w.files == 0 || now - w.oldestNs <= limit) continue;
    Report(run, "Warning: FTP feed " + FeedAddress(feed) + " has not collected " +
                    Int_to_Str(w.files) + (w.files == 1 ? " file" : " files") + " (" +
                    HumanSize(w.bytes) + ") from " + feed.FTPOutPath + "; the oldest is " +
                    HumanAge(now - w.oldestNs) + " old!");
  }
}

}  // namespace kestrix
