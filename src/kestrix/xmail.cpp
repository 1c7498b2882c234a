#include "kestrix/xmail.h"

#include <algorithm>
#include <vector>

#include "fidonet/arc_name.h"
#include "host/io_error.h"
#include "kestrix/batch.h"
#include "kestrix/feed.h"
#include "kestrix/history.h"
#include "kestrix/log.h"
#include "kestrix/queue_file.h"
#include "misc/misc.h"
#include "toolkit/files.h"
#include "toolkit/strings.h"
#include "toolkit/textfile.h"

namespace kestrix {
namespace {

const char kRegenerate[] = "Regenerate your D'Bridge outbound Queue!";

// One bundle of the feed; the history moves on with the name it is given.
void ExportBundle(Run& run, const FeedRecord& feed, const std::string& arcFName, History& history,
                  const std::string& entry) {
  Batch& batch = *run.batch;
  auto destination = [&] {
    return JoinPath(feed.FTPOutPath, arcFName + "." + history.Day + history.XNum);
  };
  // Each of the 35 names of the day is tried once; a name still in the
  // outbound directory is never overwritten.
  std::string d = destination();
  int tried = 1;
  while (batch.ExistsAfterCommit(d)) {
    if (tried == static_cast<int>(ExtNum.size())) {
      Report(run, "Warning: No free ArcMail name left for " + arcFName + "." + history.Day + "!");
      run.Warnings = true;
      return;
    }
    history.XNum = FileNum(history.XNum);
    ++tried;
    d = destination();
  }
  run.XProcessed = true;
  const std::string source = JoinPath(run.QuePath, entry);
  std::int64_t size = 0;
  StepId step = 0;
  if (batch.StageCopy(source, d, &size, &step) != COPY_OK) {
    Report(run, "Outbound XMail : Move Error");
    run.Warnings = true;
  } else {
    bool removed = true;
    const std::vector<std::string> failed = {"WARNING: Can't delete XMail " + source,
                                             "Duplicates Net/Echomail will result."};
    Batch::About about(batch, step);
    if (run.TestMode) {
      Report(run, "Test Mode Active!");
    } else if (!batch.RemoveSource(step, failed)) {
      Report(run, failed[0], failed[1]);
      run.Warnings = true;
      removed = false;
    }
    if (removed) {
      Report(run, "Outbound XMail : Moved " + entry + std::string(ARROW) + d + ", " +
                      Int_to_Str(size) + "b");
      run.DidSomething = true;
    }
  }
  StoreHistory(run, arcFName, history);
}

Verdict AreafixRequest(Run& run, const std::string& source, const std::string& target) {
  Batch& batch = *run.batch;
  // D'Bridge names a feed's requests alike. One still in the outbound
  // directory has not been fetched yet; copying over it would lose it, since
  // its source is gone. This one waits in the queue for the next run.
  if (batch.ExistsAfterCommit(target)) {
    Report(run,
           "Warning: AREAFIX Request " + target + " not yet fetched; " + source + " stays queued.");
    run.Warnings = true;
    return Line::Stays;
  }
  std::int64_t size = 0;
  StepId step = 0;
  if (batch.StageCopy(source, target, &size, &step) != COPY_OK) {
    Log(run, "Outbound AREAFIX Request Pkt : Move Error");
    Show(run, "Outbound AREAFIX Request Pkt : Move Error");
    run.Warnings = true;
    // While the packet is there it can still go; once it is gone, nothing can.
    return Unsendable(batch, source);
  }
  const std::vector<std::string> failed = {"WARNING: Can't delete AREAFIX Request " + source,
                                           "Duplicate requests will result."};
  Batch::About about(batch, step);
  if (run.TestMode) {
    Report(run, "Test Mode Active!");
  } else if (!batch.RemoveSource(step, failed)) {
    Report(run, failed[0], failed[1]);
    run.Warnings = true;
    return {Line::Leaves, step};
  }
  Report(run, "Outbound AREAFIX Request Pkt : Moved, " + Int_to_Str(size) + "b");
  run.DidSomething = true;
  return {Line::Leaves, step};
}

Verdict FileTransfer(Run& run, const std::string& source, const std::string& target) {
  Batch& batch = *run.batch;
  if (NotFetchedYet(run, target, source)) return Line::Stays;
  std::int64_t copied = 0;
  StepId step = 0;
  if (batch.StageCopy(source, target, &copied, &step) != COPY_OK) {
    Report(run, "Outbound file trans. : Error copying " + source);
    run.Warnings = true;
    return Unsendable(batch, source);
  }
  Batch::About about(batch, step);
  std::string size = Int_to_Str(copied);
  Log(run, "Outbound file trans. : " + source + " Copied, " + size + "b");
  Show(run, "Outbound file trans. :" + source + "  Copied, " + size + "b");
  run.DidSomething = true;
  return {Line::Leaves, step};
}

Verdict QueueLine(Run& run, const FeedRecord& feed, const std::string& line) {
  std::string qType = WordStr(line, 2);
  char type = qType.empty() ? '\0' : qType[0];
  if (type != 'R' && type != 'T') return Trim(line).empty() ? Line::Leaves : Line::Stays;
  if (type == 'T' && !Eligible(line[0], feed)) return Line::Stays;
  std::string source = WordStr(line, 3);
  std::string dest = WordStr(line, 4);
  // The queue line names the file in the outbound directory; it must not be
  // able to name a file anywhere else. A line without a name simply fails
  // to copy, as a line too short to be an item does.
  if (!dest.empty() && !PlainFileName(dest)) {
    Report(run,
           "Warning: Queue item " + source + " refused: " + dest + " is not a plain file name!");
    run.Warnings = true;
    return Line::Stays;
  }
  std::string target = JoinPath(feed.FTPOutPath, dest);
  return type == 'R' ? AreafixRequest(run, source, target) : FileTransfer(run, source, target);
}

}  // namespace

void ExportGeneralQueue(Run& run, const FeedRecord& feed, const std::string& entry) {
  BatchScope batch(run);
  run.XProcessed = true;
  const std::string path = JoinPath(run.QuePath, entry);
  // A file that an earlier feed of this batch rewrites is read as it will be.
  if (batch->Changes(path)) batch->Commit();
  TextReader file(run.host.fs, path);
  const int err = file.Open();
  if (err == host::DOS_SHARING_VIOLATION) {
    SayHeld(run, path, "its items stay");
    batch.Done();
    return;
  }
  if (err != host::DOS_OK) StopRun(run, {"Unable to open " + path + "!", kRegenerate}, 251);
  host::EntryInfo opened;
  host::Check(file.Info(&opened), "read", path);
  std::string line, raw;
  QueueRest rest;
  while (file.ReadLine(&line, &raw)) {
    rest.Add(QueueLine(run, feed, line), raw);
  }
  file.Close();
  RewriteQueueFile(run, path, FileStamp::Of(opened), "General Queue File", std::move(rest));
  batch.Done();
}

void CheckXmail(Run& run) {
  BatchScope batch(run);
  run.XProcessed = false;
  for (int slot = 1; slot <= FeedCount(run); ++slot) {
    const FeedRecord& feed = run.Feed(slot);
    if (!HasOutbound(feed)) continue;  // the packet export has said so
    run.ArcN = ArchiveName{run.Net, run.Node, feed.FTPNet, feed.FTPNode};
    const std::string arcFName = ArcName(run.ArcN);
    History history = ReadHistory(run, arcFName);

    // The entries are taken first and worked through after, so that what
    // this stage removes or rewrites in the directory cannot upset the list.
    std::vector<std::string> entries;
    auto search = run.host.fs.Find(run.QuePath + "\\?-" + feed.FTPFName);
    host::DirEntry e;
    while (search->Next(&e))
      if (batch->ExistsAfterCommit(JoinPath(run.QuePath, e.name))) entries.push_back(e.name);
    std::sort(entries.begin(), entries.end());

    for (const std::string& entry : entries) {
      switch (entry[0]) {
        case 'N':
          ExportBundle(run, feed, arcFName, history, entry);
          break;
        case 'C':
          if (feed.Send_Crash) ExportBundle(run, feed, arcFName, history, entry);
          break;
        case 'I':
          if (feed.Send_IMM) ExportBundle(run, feed, arcFName, history, entry);
          break;
        case 'Q':
          ExportGeneralQueue(run, feed, entry);
          break;
        default:
          break;  // hold bundles and whatever else D'Bridge keeps stay as they are
      }
      batch->Checkpoint();
    }
  }
  batch.Done();
  if (!run.XProcessed) Report(run, "No outbound X-Mail found.");
}

}  // namespace kestrix
