#include "kestrix/packets.h"

#include <map>
#include <set>

#include "fidonet/message.h"
#include "fidonet/packet_name.h"
#include "host/io_error.h"
#include "kestrix/batch.h"
#include "kestrix/feed.h"
#include "kestrix/log.h"
#include "kestrix/queue_file.h"
#include "misc/misc.h"
#include "toolkit/files.h"
#include "toolkit/strings.h"
#include "toolkit/textfile.h"

namespace kestrix {
namespace {

const char kRegenerate[] = "Regenerate your D'Bridge outbound Queue!";

// The result of opening the file to read, closed again at once.
int TryOpen(host::FileSystem& fs, const std::string& path) {
  host::ScopedFile file(fs);
  if (const int err = fs.Open(path, host::OpenMode::Read, &file.handle)) return err;
  host::Check(file.Close(), "close", path);
  return host::DOS_OK;
}

// True when the file can be opened for reading.
bool CanOpen(host::FileSystem& fs, const std::string& path) {
  return TryOpen(fs, path) == host::DOS_OK;
}

// What one feed's packet queue file is worked through with.
struct PacketQueueWork {
  Run& run;
  const FeedRecord& feed;
  std::string queueFile;
  // The result of this feed's latest copy of each flavour's packet, and
  // that copy's step; none until it has made one. A message may only be
  // marked or killed on the strength of a copy of its own packet that this
  // feed made in this run, and only once that copy is out.
  std::map<char, std::uint8_t> copyStat;
  std::map<char, StepId> copyStep;
  // Flavours whose packet found no free name, or cannot be deleted; their
  // other lines wait too.
  std::set<char> noName;
  std::set<char> undeletable;
  // Flavours whose packet another program holds open so that it cannot be
  // read: they wait for the next run.
  std::set<char> busy;
  // The size of the latest packet copy, for its export line.
  std::int64_t copied = 0;
};

// How long a taken packet name is asked again: two seconds by the clock, a
// hundredth apart, by which time the name has gone through every digit it
// has. The tries are counted as well, for a clock that does not move.
constexpr int kNameSearchHundredths = 200;
constexpr int kNameSearchTries = 200;
constexpr int kHundredthsPerDay = 24 * 60 * 60 * 100;

int HundredthsOfDay(const host::DateTime& t) {
  return ((t.hour * 60 + t.minute) * 60 + t.second) * 100 + t.hundredths;
}

// A packet name that no file in the outbound directory has, or false when
// none comes within the search's bounds.
bool FreePacketName(Run& run, const std::string& outPath, std::string* name) {
  host::Clock& clock = run.host.clock;
  host::DateTime now = clock.Now();
  const int start = HundredthsOfDay(now);
  for (int tried = 1;; ++tried) {
    *name = PacketName(now);
    // A name the batch is about to publish is taken too.
    if (!run.batch->ExistsAfterCommit(JoinPath(outPath, *name))) return true;
    if (tried == kNameSearchTries) return false;
    clock.Sleep(10);
    now = clock.Now();
    // A clock set back reads as one that ran on: the search ends.
    int elapsed = (HundredthsOfDay(now) - start + kHundredthsPerDay) % kHundredthsPerDay;
    if (elapsed > kNameSearchHundredths) return false;
  }
}

Verdict FileAttachLine(PacketQueueWork& t, const std::string& line) {
  Run& run = t.run;
  host::FileSystem& fs = run.host.fs;
  std::string sourceFile = WordStr(line, 3);
  std::string destFile = WordStr(line, 4);
  // The queue line names the file in the outbound directory; it must not be
  // able to name a file anywhere else.
  if (!PlainFileName(destFile)) {
    Report(run, "Warning: File attach " + sourceFile + " refused: " + destFile +
                    " is not a plain file name!");
    run.Warnings = true;
    return Line::Stays;
  }
  // A source that is there but cannot be read now may be readable by the
  // next run; one that is gone can never be sent.
  if (!CanOpen(fs, sourceFile)) {
    Show(run, "");
    Log(run, "Unable to open " + sourceFile + "!");
    Log(run, kRegenerate);
    Log(run, "Does this file still exist?");
    Show(run, "Unable to open " + sourceFile + "!");
    Show(run, kRegenerate, kWarning);
    Show(run, "Does this file still exists?", kWarning);
    run.Warnings = true;
    return Unsendable(*run.batch, sourceFile);
  }
  std::string target = JoinPath(t.feed.FTPOutPath, destFile);
  if (NotFetchedYet(run, target, sourceFile)) return Line::Stays;
  std::int64_t size = 0;
  StepId step = 0;
  if (run.batch->StageCopy(sourceFile, target, &size, &step) != COPY_OK) {
    // Said aloud and kept as a warning; the line stays for the next run.
    Report(run, "An error occured during file attach copy to " + t.feed.FTPOutPath + "!");
    run.Warnings = true;
    return Unsendable(*run.batch, sourceFile);
  }
  Batch::About about(*run.batch, step);
  Report(run, "Outbound F_Attach: " + sourceFile + " copied to " + t.feed.FTPOutPath + ", " +
                  Int_to_Str(size) + "b");
  run.DidSomething = true;
  return {Line::Leaves, step};
}

// The line of a message goes once the message is marked or killed, or gone.
// A message whose packet went out but which could not be marked keeps its
// line: D'Bridge then still counts it as queued and does not pack it again,
// and a later run that sends a packet of its flavour marks it.
Verdict UpdateMessage(PacketQueueWork& t, const std::string& msgNum, const std::string& who,
                      std::optional<StepId> copy) {
  Run& run = t.run;
  // Only digits: the queue line must not be able to steer a write or a
  // delete to a file outside the netmail directory.
  if (!CheckNum(msgNum)) {
    Report(run, "Warning: Invalid message number \"" + msgNum + "\" in " + t.queueFile + "!");
    run.Warnings = true;
    return Line::Stays;
  }
  std::string path = JoinPath(run.NetPath, msgNum + ".MSG");
  MsgRecord header;
  host::EntryInfo info;
  Batch::About about(*run.batch, copy);
  // Named by an earlier line of this batch already: marked sent then, it is
  // marked again; killed then, it is gone.
  HeaderStatus status = HeaderStatus::Missing;
  if (!run.batch->Changes(path)) {
    status = ReadHeader(run.host.fs, path, &header, &info);
  } else if (run.batch->ExistsAfterCommit(path)) {
    Detail(run, "Message #" + msgNum + who + " : SENT ");
    return {Line::Leaves, copy};
  }
  switch (status) {
    case HeaderStatus::Ok:
      break;
    case HeaderStatus::Missing:
      // A stale queue line: the message has gone already, maybe killed by an
      // earlier run.
      Detail(run, "Message #" + msgNum + who + " : NOT FOUND");
      return {Line::Leaves, copy};
    case HeaderStatus::CannotOpen:
    case HeaderStatus::TooShort:
      Report(run, "Warning: Unable to update message " + path + "!");
      run.Warnings = true;
      return Line::Stays;
  }
  // The line goes once the message is dealt with, which waits for its copy.
  std::optional<StepId> step = copy;
  const bool kill = header.IsKillSent();
  if (run.TestMode) {
    Report(run, "Test Mode Active!");
  } else {
    step = kill ? run.batch->Kill(path, header, info, copy)
                : run.batch->MarkSent(path, header, info, copy);
  }
  Detail(run, "Message #" + msgNum + who + (kill ? " : KILLED" : " : SENT "));
  return {Line::Leaves, step};
}

Verdict MessageLine(PacketQueueWork& t, const std::string& line, char pktType) {
  Run& run = t.run;
  host::FileSystem& fs = run.host.fs;
  // The number starts at the sixth character and is as long as the third
  // word without its first character, the message attribute.
  std::string word3 = WordStr(line, 3);
  std::string msgNum =
      word3.empty() || line.size() < 6 ? std::string() : line.substr(5, word3.size() - 1);
  std::string who = " ";
  who += WordStr(line, 4);
  who += ARROW;
  who += WordStr(line, 5);

  std::string packet = JoinPath(run.PacketPath, std::string(1, pktType) + "-" + t.feed.FTPFName);
  bool pktMoved = false;
  std::string pktName;
  if (t.undeletable.count(pktType)) {
    Detail(run, "Message #" + msgNum + who + " : PACKET CANNOT BE DELETED, left as it is");
    return Line::Stays;
  }
  const bool queued = !t.busy.count(pktType) && run.batch->ExistsAfterCommit(packet);
  if (queued) {
    const int opened = TryOpen(fs, packet);
    // Held by D'Bridge as it writes: busy, not broken.
    if (opened == host::DOS_SHARING_VIOLATION) {
      SayHeld(run, packet, "it stays");
      t.busy.insert(pktType);
    } else if (opened != host::DOS_OK) {
      StopRun(run, {"Unable to open " + packet + "!", kRegenerate}, 252);
    }
  }
  if (t.busy.count(pktType)) {
    Detail(run, "Message #" + msgNum + who + " : PACKET HELD BY ANOTHER PROGRAM, left as it is");
    return Line::Stays;
  }
  if (queued) {
    // A name that is still taken would be overwritten: the packet stays
    // queued, its messages as they are, for a later run.
    if (!t.noName.count(pktType) && !FreePacketName(run, t.feed.FTPOutPath, &pktName)) {
      Report(run,
             "Warning: No free packet name left for " + packet + " in " + t.feed.FTPOutPath + "!");
      run.Warnings = true;
      t.noName.insert(pktType);
    }
    if (t.noName.count(pktType)) {
      Detail(run, "Message #" + msgNum + who + " : NO FREE PACKET NAME, left as it is");
      return Line::Stays;
    }
    StepId step = 0;
    std::uint8_t result =
        run.batch->StageCopy(packet, JoinPath(t.feed.FTPOutPath, pktName), &t.copied, &step);
    // A packet that cannot be deleted would go again with every run, and
    // its messages with it: it is not exported at all.
    if (result == COPY_OK && !run.TestMode &&
        !run.batch->RemoveSource(
            step, {"WARNING: Can't delete Packet " + packet, "Duplicate netmail will result."})) {
      run.batch->Withdraw(step);
      Report(run, "WARNING: Can't delete Packet " + packet,
             "It stays queued, and nothing of it is exported.");
      run.Warnings = true;
      t.undeletable.insert(pktType);
      t.copyStat.erase(pktType);
      Detail(run, "Message #" + msgNum + who + " : PACKET CANNOT BE DELETED, left as it is");
      return Line::Stays;
    }
    t.copyStat[pktType] = result;
    if (result == COPY_OK) t.copyStep[pktType] = step;
    pktMoved = true;
  }
  auto copied = t.copyStat.find(pktType);
  if (copied == t.copyStat.end()) {
    // Nothing of this flavour went out for the feed. The line waits for its
    // packet, unless the message it names is gone: then nothing can go.
    if (CheckNum(msgNum) && !run.batch->ExistsAfterCommit(JoinPath(run.NetPath, msgNum + ".MSG"))) {
      Detail(run, "Message #" + msgNum + who + " : NOT FOUND");
      return Line::Leaves;
    }
    Detail(run, "Message #" + msgNum + who + " : NO PACKET, left as it is");
    return Line::Stays;
  }
  if (copied->second != COPY_OK) {
    Report(run, "An error occured during packet move to " + t.feed.FTPOutPath + "!");
    run.Warnings = true;
    return Line::Stays;
  }
  const StepId step = t.copyStep.at(pktType);
  if (pktMoved) {
    Batch::About about(*run.batch, step);
    Report(run, "Outbound " + std::string(1, pktType) + "-Pkt " + pktName + std::string(ARROW) +
                    t.feed.FTPOutPath + ", " + Int_to_Str(t.copied) + "b");
    run.DidSomething = true;
  }
  return UpdateMessage(t, msgNum, who, step);
}

// What becomes of one line of the packet queue file.
Verdict PacketQueueLine(PacketQueueWork& t, const std::string& line) {
  if (Trim(line).empty()) return Line::Leaves;
  // Hold mail and whatever else the feed does not take stay for D'Bridge.
  if (!Eligible(line[0], t.feed)) return Line::Stays;
  if (line.size() >= 3 && line[2] == 'T') return FileAttachLine(t, line);
  return MessageLine(t, line, line[0]);
}

}  // namespace

void CheckPackets(Run& run) {
  host::FileSystem& fs = run.host.fs;
  BatchScope batch(run);
  for (int slot = 1; slot <= FeedCount(run); ++slot) {
    if (!HasOutbound(run.Feed(slot))) {
      // Its items would go to the root directory, and from the queue.
      Report(run, "Warning: FTP feed " + FeedAddress(run.Feed(slot)) +
                      " has no FTPOUT directory; nothing is exported for it!");
      run.Warnings = true;
      continue;
    }
    PacketQueueWork t{
        run, run.Feed(slot), run.PacketPath + "\\Q-" + run.Feed(slot).FTPFName, {}, {}, {}, {}, {},
        0};
    if (!batch->ExistsAfterCommit(t.queueFile)) continue;
    // A file that an earlier feed of this batch rewrites is read as it will be.
    if (batch->Changes(t.queueFile)) batch->Commit();
    TextReader queue(fs, t.queueFile);
    const int err = queue.Open();
    if (err == host::DOS_SHARING_VIOLATION) {
      SayHeld(run, t.queueFile, "its items stay");
      continue;
    }
    if (err != host::DOS_OK)
      StopRun(run, {"Unable to open " + t.queueFile + "!", kRegenerate}, 253);
    // The file as it was opened: what D'Bridge adds to it while it is read
    // is found at the commit.
    host::EntryInfo opened;
    host::Check(queue.Info(&opened), "read", t.queueFile);
    std::string line, raw;
    QueueRest rest;
    while (queue.ReadLine(&line, &raw)) {
      rest.Add(PacketQueueLine(t, line), raw);
    }
    queue.Close();
    // Each feed's file keeps what this feed did not export, whatever the
    // other feeds did and whatever warnings the run gave.
    RewriteQueueFile(run, t.queueFile, FileStamp::Of(opened), "Packet Queue File", std::move(rest));
    // Only between two queue files: the lines of one wait for steps of the
    // batch they were worked through in.
    batch->Checkpoint();
  }
  batch.Done();
  if (!run.DidSomething) {
    Log(run, "No outbound packets found for.");
    Show(run, "No outbound packets found.");
  }
}

}  // namespace kestrix
