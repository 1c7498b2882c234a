// A batch that a run could not finish: the next run finishes it from the
// journal, never redoes a step on a file that has changed since, and never
// guesses at a journal it cannot read.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "support/tree.h"

namespace kestrix {
namespace {

using testing::FaultFileSystem;
using testing::FsOp;

const char kJournal[] = "c/db/KESTRIX.JNL";

// One feed with a bundle, and a packet for a message to mark and a kill-sent
// message to kill. The bundle and the packet are its two publications.
struct Batched : testing::Tree {
  Batched() {
    Config();
    h.dir.Write("c/db/0000fffc.INF", "");
    h.dir.Write("c/queue/N-00106I.005", "bundle");
    h.dir.Write("c/pkt/N-00106I.005", "packet");
    h.dir.Write("c/pkt/Q-00106I.005",
                "N M P10 1:234/1.0 1:234/5.0\r\nN M K11 1:234/1.0 1:234/5.0\r\n");
    h.dir.Write("c/netmail/10.MSG", Message(0x0000));
    h.dir.Write("c/netmail/11.MSG", Message(0x0080));  // kill-sent
  }
  static std::string Message(std::uint16_t attrib) {
    std::string m(200, 'm');
    m[186] = static_cast<char>(attrib & 0xFF);
    m[187] = static_cast<char>(attrib >> 8);
    return m;
  }
  // Stops the run in its commit: the second publication's rename fails (and
  // again when the run, ending on that error, tries its commit once more),
  // so the first is out and the journal lists everything still to do.
  void StopInTheCommit() {
    for (int nth : {2, 3})
      h.fs.Arm(FaultFileSystem::Failing(FsOp::Rename, nth, host::DOS_ACCESS_DENIED, "FTP\\OUT1\\"));
    ASSERT_EQ(h.Run({}), 5) << h.console.text;
    ASSERT_TRUE(h.dir.Exists(kJournal));
    // The packet went first, and with it what waits for it; the bundle's
    // source waits for the bundle.
    ASSERT_EQ(h.dir.Read("c/queue/N-00106I.005"), "bundle") << "no source goes before its copy";
    ASSERT_EQ(h.dir.Read("c/pkt/N-00106I.005"), "<missing>");
  }
  int Attrib(int n) {
    std::string m = h.dir.Read("c/netmail/" + std::to_string(n) + ".MSG");
    if (m == "<missing>") return -1;
    return static_cast<unsigned char>(m[186]) | static_cast<unsigned char>(m[187]) << 8;
  }
};

TEST(Recovery, TheNextRunFinishesAStoppedCommit) {
  Batched t;
  t.StopInTheCommit();
  const std::string logBefore = t.h.dir.Read("c/db/KESTRIX.LOG");

  t.h.console.text.clear();
  EXPECT_EQ(t.h.Run({}), 2) << "the recovered items are the last run's; this one finds nothing";
  const std::string log = t.h.dir.Read("c/db/KESTRIX.LOG").substr(logBefore.size());
  EXPECT_NE(log.find("  Finished the hand-offs of an interrupted run: 1 published, 2 removed from "
                     "the queue, 1 files rewritten, 1 messages marked sent, 0 killed.\r\n"),
            std::string::npos)
      << log;
  // Each item once in the outbound; its source, its queue line and its
  // messages dealt with; nothing of the batch left behind.
  EXPECT_EQ(t.ListWithoutLock("c/ftp/out1").find(".tmp"), std::string::npos);
  EXPECT_EQ(t.h.dir.List("c/queue"), "");
  EXPECT_EQ(t.h.dir.List("c/pkt"), "");
  EXPECT_EQ(t.Attrib(10), 0x0008);
  EXPECT_EQ(t.Attrib(11), -1);
  EXPECT_FALSE(t.h.dir.Exists(kJournal));
  EXPECT_EQ(t.h.dir.Read("c/db/0000fffc.INF"), "Sa1\r\n");
  std::string out = t.ListWithoutLock("c/ftp/out1");
  EXPECT_EQ(std::count(out.begin(), out.end(), ' '), 1) << out << ": a bundle and a packet";
  EXPECT_NE(out.find("0000fffc.Sa1"), std::string::npos) << out;
}

// A step is redone only on the file it was made for: a bundle that D'Bridge
// has queued again under the same name since, or a message number given to
// a new message, is a new item, not the one the journal speaks of.
TEST(Recovery, AStepIsNotRedoneOnAFileThatChangedSince) {
  Batched t;
  t.StopInTheCommit();
  t.h.dir.Write("c/queue/N-00106I.005", "a new bundle of the same name");
  t.h.dir.Write("c/netmail/11.MSG", std::string(200, 'n'));  // a new message 11, not kill-sent

  EXPECT_EQ(t.h.Run({}), 0);
  EXPECT_EQ(t.Attrib(10), 0x0008);
  EXPECT_EQ(t.h.dir.Read("c/netmail/11.MSG"), std::string(200, 'n')) << "the new 11 is untouched";
  // The bundle changed under its name before its copy was out: the stale
  // copy is not published (it would go again with the new one), and the
  // bundle as it is now goes out once, under the next name.
  EXPECT_EQ(t.h.dir.Read("c/ftp/out1/0000fffc.Sa2"), "a new bundle of the same name");
  EXPECT_EQ(t.h.dir.Read("c/ftp/out1/0000fffc.Sa1"), "<missing>");
  EXPECT_EQ(t.h.dir.List("c/ftp/out1/"), "0000fffc.Sa2 06210415.PKT");
  EXPECT_EQ(t.h.dir.List("c/queue"), "");
}

TEST(Recovery, AJournalThatCannotBeReadIsKeptAsideAndNothingInItIsRedone) {
  Batched t;
  t.h.dir.Write(kJournal, "KESTRIX JOURNAL 1\r\nD C:\\QUEUE\\N-00106I.005 - 6,1,2,3\r\n");
  // What a stopped run of this program left: its hidden copies.
  t.h.dir.Write("c/ftp/out1/.0000fffc.Sa1.tmp", "bund");
  t.h.dir.Write("c/ftp/out1/.other", "not ours");

  EXPECT_EQ(t.h.Run({}), 1);
  const std::string warning =
      "Warning: Journal C:\\DB\\KESTRIX.JNL cannot be read; kept as C:\\DB\\KESTRIX.J01!";
  EXPECT_NE(t.h.console.text.find("\n" + warning + "\n"), std::string::npos) << t.h.console.text;
  EXPECT_NE(t.h.dir.Read("c/db/KESTRIX.LOG").find("  " + warning + "\r\n"), std::string::npos);
  EXPECT_EQ(t.h.dir.Read("c/db/KESTRIX.J01"),
            "KESTRIX JOURNAL 1\r\nD C:\\QUEUE\\N-00106I.005 - 6,1,2,3\r\n");
  EXPECT_FALSE(t.h.dir.Exists(kJournal));
  // The run went on and exported everything once; of the hidden files only
  // this program's own form went.
  EXPECT_EQ(t.h.dir.Read("c/ftp/out1/0000fffc.Sa1"), "bundle");
  EXPECT_FALSE(t.h.dir.Exists("c/ftp/out1/.0000fffc.Sa1.tmp"));
  EXPECT_EQ(t.h.dir.Read("c/ftp/out1/.other"), "not ours");
  EXPECT_EQ(t.h.dir.List("c/queue"), "");
}

// A journal that is there but cannot be opened may be the only account of
// copies that are out already: the run stops, and nothing is swept.
TEST(Recovery, AJournalThatCannotBeOpenedStopsTheRunAndNothingIsSwept) {
  Batched t;
  t.StopInTheCommit();
  const std::string kept = t.ListWithoutLock("c/ftp/out1");
  ASSERT_NE(kept.find(".tmp"), std::string::npos) << "the bundle's copy waits under its name";
  t.h.fs.Arm(FaultFileSystem::Failing(FsOp::Open, 1, host::DOS_DISK_READ_ERROR, "KESTRIX.JNL"));
  t.h.console.text.clear();
  EXPECT_EQ(t.h.Run({}), 100);
  EXPECT_NE(t.h.console.text.find("Runtime error 100 at open C:\\DB\\KESTRIX.JNL.\n"),
            std::string::npos)
      << t.h.console.text;
  EXPECT_EQ(t.ListWithoutLock("c/ftp/out1"), kept);
  EXPECT_TRUE(t.h.dir.Exists(kJournal));
  // Readable again: the next run finishes the batch.
  EXPECT_EQ(t.h.Run({}), 2);
  EXPECT_EQ(t.h.dir.Read("c/ftp/out1/0000fffc.Sa1"), "bundle");
  EXPECT_EQ(t.h.dir.List("c/queue"), "");
  EXPECT_FALSE(t.h.dir.Exists(kJournal));
}

// A step of the journal that cannot be done is reported, and the steps that
// do not wait for it are still done; the journal is kept aside.
TEST(Recovery, AStepThatFailsIsReportedAndTheOthersAreStillDone) {
  Batched t;
  t.StopInTheCommit();
  // The bundle cannot be published: its source stays, and what does not
  // wait for it (the history moved on) is still done.
  t.h.fs.Arm(FaultFileSystem::Failing(FsOp::Rename, 1, host::DOS_ACCESS_DENIED, "0000fffc.Sa1"));
  t.h.console.text.clear();
  EXPECT_EQ(t.h.Run({}), 1) << t.h.console.text;
  EXPECT_NE(t.h.console.text.find(
                "Warning: The interrupted run's step rename C:\\FTP\\OUT1\\0000fffc.Sa1 failed!\n"),
            std::string::npos)
      << t.h.console.text;
  EXPECT_NE(t.h.console.text.find("Warning: Journal C:\\DB\\KESTRIX.JNL not finished; kept as "
                                  "C:\\DB\\KESTRIX.J01!\n"),
            std::string::npos);
  // The bundle went once, with this run, under the next name.
  EXPECT_EQ(t.h.dir.Read("c/ftp/out1/0000fffc.Sa1"), "<missing>");
  EXPECT_EQ(t.h.dir.Read("c/ftp/out1/0000fffc.Sa2"), "bundle");
  EXPECT_EQ(t.h.dir.List("c/queue"), "");
  EXPECT_FALSE(t.h.dir.Exists(kJournal));
}

// Until the commit, the lines that report the batch's items are held back:
// a run that cannot commit says nothing of exports that did not happen.
TEST(Recovery, ABatchThatCannotBeMadeDurableReportsNoExport) {
  Batched t;
  // A warning that has nothing to do with the copies is still given.
  t.h.dir.Write("c/pkt/Q-00106I.005",
                "N M P10 1:234/1.0 1:234/5.0\r\nN M K11 1:234/1.0 1:234/5.0\r\n"
                "N M P1x 1:234/1.0 1:234/5.0\r\n");
  t.h.fs.Arm(FaultFileSystem::Failing(FsOp::Flush, 1, host::DOS_DISK_WRITE_ERROR));
  EXPECT_EQ(t.h.Run({}), 101);
  const std::string log = t.h.dir.Read("c/db/KESTRIX.LOG");
  EXPECT_EQ(log.find("Outbound"), std::string::npos) << log;
  EXPECT_NE(log.find("Warning: Invalid message number \"1x\" in C:\\PKT\\Q-00106I.005!"),
            std::string::npos)
      << log;
  EXPECT_EQ(t.ListWithoutLock("c/ftp/out1"), "");
  EXPECT_EQ(t.h.dir.Read("c/queue/N-00106I.005"), "bundle");
  EXPECT_EQ(t.Attrib(10), 0);
  EXPECT_FALSE(t.h.dir.Exists(kJournal));
  EXPECT_EQ(t.h.Run({}), 1) << "the next run exports it all, with the warning again";
}

// Found by the general queue fuzzer: a queue line may name its source with
// separators after the file's name, or with "." and ".." in it. The commit
// took such a path apart as text, flushed the file as if it were a
// directory and failed after its journal was down, and every later run
// failed the same way finishing it.
TEST(Recovery, ASourceNamedOddlyIsCommittedLikeAnyOther) {
  for (const char* source : {"C:\\FILES\\AREAFIX.PKT\\\\", "C:\\FILES\\SUB\\..\\AREAFIX.PKT"}) {
    testing::Tree t;
    t.Config();
    t.h.dir.Write("c/db/0000fffc.INF", "");
    t.h.dir.Write("c/files/AREAFIX.PKT", "request");
    t.h.dir.MakeDir("c/files/SUB");
    t.h.dir.Write("c/queue/Q-00106I.005", std::string("N R ") + source + " AREAFIX.PKT\r\n");
    EXPECT_EQ(t.h.Run({}), 0) << source << "\n" << t.h.console.text;
    EXPECT_EQ(t.h.dir.Read("c/ftp/out1/AREAFIX.PKT"), "request") << source;
    EXPECT_FALSE(t.h.dir.Exists("c/files/AREAFIX.PKT")) << source;
    EXPECT_FALSE(t.h.dir.Exists(kJournal)) << source;
  }
}

// Two lines that name one source: the first takes it, and for the second it
// is gone, as it was when each item left on its own; never sent twice.
TEST(Recovery, ASourceTheBatchRemovesIsGoneForLaterLines) {
  testing::Tree t;
  t.Config();
  t.h.dir.Write("c/db/0000fffc.INF", "");
  t.h.dir.Write("c/files/AREAFIX.PKT", "request");
  t.h.dir.Write("c/queue/Q-00106I.005",
                "N R C:\\FILES\\AREAFIX.PKT A.PKT\r\nN R C:\\FILES\\AREAFIX.PKT B.PKT\r\n");
  EXPECT_EQ(t.h.Run({}), 1);
  EXPECT_EQ(t.ListWithoutLock("c/ftp/out1"), "A.PKT");
  EXPECT_NE(t.h.console.text.find("\nOutbound AREAFIX Request Pkt : Move Error\n"),
            std::string::npos)
      << t.h.console.text;
  EXPECT_FALSE(t.h.dir.Exists("c/files/AREAFIX.PKT"));
  EXPECT_FALSE(t.h.dir.Exists("c/queue/Q-00106I.005")) << "both lines are done with";
}

}  // namespace
// A copy the feed fetched between the stop and the next run was published:
// its source is not put back, and nothing goes twice.
TEST(Recovery, ACopyFetchedBeforeTheNextRunWasPublished) {
  Batched t;
  t.StopInTheCommit();
  const std::string out = t.ListWithoutLock("c/ftp/out1");
  const std::size_t at = out.find(".PKT");
  ASSERT_NE(at, std::string::npos) << out;
  const std::size_t start = out.rfind(' ', at) == std::string::npos ? 0 : out.rfind(' ', at) + 1;
  const std::string packet = out.substr(start, at + 4 - start);
  std::filesystem::remove(t.h.dir / ("c/ftp/out1/" + packet));  // the feed took it

  t.h.console.text.clear();
  EXPECT_EQ(t.h.Run({}), 2) << t.h.console.text;
  EXPECT_EQ(t.h.dir.List("c/pkt"), "") << "the packet is not queued again";
  EXPECT_EQ(t.Attrib(10), 0x0008);
  EXPECT_EQ(t.ListWithoutLock("c/ftp/out1"), "0000fffc.Sa1") << "and not sent again";
  EXPECT_EQ(t.h.console.text.find("is gone"), std::string::npos) << t.h.console.text;
  EXPECT_FALSE(t.h.dir.Exists("c/db/KESTRIX.J01")) << "no journal set aside for nothing";
}

// What D'Bridge does to a queued file while the commit hands it off.
TEST(Commit, ASourceOpenElsewhereOrATakenNameLeavesTheItemQueued) {
  struct Case {
    const char* what;
    std::function<void(Batched&)> arm;
    const char* line;
  } cases[] = {
      {"the packet is held open by D'Bridge",
       [](Batched& t) {
         t.h.fs.Arm(FaultFileSystem::Lasting(FsOp::OpenAlone, host::DOS_SHARING_VIOLATION,
                                             "PKT\\N-00106I.005"));
       },
       "C:\\PKT\\N-00106I.005 is open in another program; it stays queued for the next run."},
      {"a file comes under the packet's name in the outbound",
       [](Batched& t) {
         t.h.fs.before = [&t](FsOp op, const std::string& path) {
           if (op == FsOp::Rename && path.find(".PKT") != std::string::npos &&
               path.find("OUT1\\0") != std::string::npos && path.find(".tmp") == std::string::npos)
             t.h.dir.Write("c/ftp/out1/" + path.substr(path.rfind('\\') + 1), "not ours");
         };
       },
       " is taken; C:\\PKT\\N-00106I.005 stays queued for the next run."},
  };
  for (const Case& k : cases) {
    Batched t;
    k.arm(t);
    EXPECT_EQ(t.h.Run({}), 0) << k.what << "\n" << t.h.console.text;
    EXPECT_NE(t.h.console.text.find(k.line), std::string::npos) << k.what << "\n"
                                                                << t.h.console.text;
    EXPECT_EQ(t.h.dir.Read("c/pkt/N-00106I.005"), "packet") << k.what;
    EXPECT_EQ(t.Attrib(10), 0) << k.what << ": not marked";
    EXPECT_EQ(t.Attrib(11), 0x0080) << k.what << ": not killed";
    const std::string out = t.ListWithoutLock("c/ftp/out1");
    for (std::size_t at = out.find(".PKT"); at != std::string::npos; at = out.find(".PKT", at + 1)) {
      const std::size_t start = out.rfind(' ', at) == std::string::npos ? 0 : out.rfind(' ', at) + 1;
      EXPECT_EQ(t.h.dir.Read("c/ftp/out1/" + out.substr(start, at + 4 - start)), "not ours")
          << k.what << ": nothing replaced, the packet not out";
    }
    t.h.fs.Disarm();
    t.h.fs.before = nullptr;
    EXPECT_LE(t.h.Run({}), 1) << k.what;
    EXPECT_EQ(t.h.dir.List("c/pkt"), "") << k.what << ": out once the way is clear";
    EXPECT_EQ(t.Attrib(10), 0x0008) << k.what;
  }
}

// A failed call is news: the take-aside whose rename fails says which call,
// which path and which error, and the run ends with 1; the item stays.
TEST(Commit, ATakeAsideThatFailsIsAWarningNamingTheCall) {
  Batched t;
  t.h.fs.Arm(FaultFileSystem::Failing(FsOp::Rename, 1, host::DOS_DISK_WRITE_ERROR,
                                      "PKT\\.N-00106I.005.del"));
  EXPECT_EQ(t.h.Run({}), 1) << t.h.console.text;
  EXPECT_NE(t.h.console.text.find("Warning: rename C:\\PKT\\N-00106I.005 failed: DOS error 101!\n"
                                  "C:\\PKT\\N-00106I.005 stays queued for the next run.\n"),
            std::string::npos)
      << t.h.console.text;
  EXPECT_EQ(t.h.dir.Read("c/pkt/N-00106I.005"), "packet");
  EXPECT_EQ(t.Attrib(10), 0);
}

// A journal that cannot be read leaves nothing hidden: a file a stopped run
// had taken aside goes back under its name (sent again, said aloud), or is
// named every run while a new file has its name.
TEST(Recovery, WhatADamagedJournalLeftAsideGoesBackOrIsNamed) {
  Batched t;
  t.h.dir.Write(kJournal, "KESTRIX JOURNAL 3\r\ndamaged");
  std::filesystem::rename(t.h.dir / "c/queue/N-00106I.005", t.h.dir / "c/queue/.N-00106I.005.del");
  t.h.dir.Write("c/pkt/.N-00106I.005.del", "an older packet");  // and a new one has the name
  EXPECT_EQ(t.h.Run({}), 1);
  EXPECT_NE(t.h.console.text.find("Warning: C:\\QUEUE\\.N-00106I.005.del was left aside by an "
                                  "interrupted run; it is queued again as C:\\QUEUE\\N-00106I.005"),
            std::string::npos)
      << t.h.console.text;
  EXPECT_EQ(t.h.dir.Read("c/ftp/out1/0000fffc.Sa1"), "bundle") << "queued again, and sent";
  const std::string named = "Warning: C:\\PKT\\.N-00106I.005.del was left aside by an interrupted "
                            "run, and a new file has its name; it stays there for the sysop!";
  EXPECT_NE(t.h.console.text.find(named), std::string::npos) << t.h.console.text;
  t.h.console.text.clear();
  EXPECT_EQ(t.h.Run({}), 2) << "nothing to export; named again";
  EXPECT_NE(t.h.console.text.find(named), std::string::npos) << t.h.console.text;
  EXPECT_EQ(t.h.dir.Read("c/pkt/.N-00106I.005.del"), "an older packet");
}

}  // namespace kestrix
