#include "kestrix/transfer_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/memory_disk.h"
#include "kestrix/uploads.h"
#include "support/fakes.h"

namespace kestrix {
namespace {

const char kLog[] = "C:\\LOG\\XFERLOG";
const char kKept[] = "C:\\DB\\KESTRIX.XFL";
const char kIn[] = "C:\\FTP\\F2\\IN";  // the feed's inbound; its user's jail logs "/in"

// One xferlog line of an upload of `path` by `user`, complete ('c') or not
// ('i'), logged at `clock` (HH:MM:SS) of 25 December 2026.
std::string XferLine(const std::string& path, char status, const std::string& clock = "05:02:34",
                     const std::string& user = "feed2") {
  return "Fri Dec 25 " + clock + " 2026 1 192.0.2.7 100 " + path + " b _ i r " + user +
         " ftp 0 * " + status + "\n";
}

// The same of `date` ("Sat Jan 31 23:59:50 2026").
std::string DatedLine(const std::string& date, const std::string& path, char status,
                      const std::string& user = "feed2") {
  return date + " 1 192.0.2.7 100 " + path + " b _ i r " + user + " ftp 0 * " + status + "\n";
}

// The transfer log and KESTRIX.XFL on a disk in memory, read as the
// collection reads them, one run at a time.
class TransferLogTest : public ::testing::Test {
 protected:
  TransferLogTest() {
    run.DefaultPath = "C:\\DB\\";
    run.TransferLogPath = kLog;
    fs.AddDir("C:\\DB");
    fs.AddDir("C:\\LOG");
    // The memory disk stamps each change with a tick of its own, a few
    // nanoseconds after 1970: the clock stands a moment after them.
    clock.unixNs = 1000;
  }

  // One run: the uploads of `names` in kIn that the log holds back.
  // `login`: the feed's FTP login, where it is given.
  std::string HeldBack(const std::vector<std::string>& names = {"X.TIC", "Y.TIC", "Z.TIC"},
                       const char* dir = kIn, const std::string& login = std::string()) {
    TransferLog log(run);
    log.Update();
    std::string held;
    for (const std::string& name : names)
      if (log.Incomplete(dir, name, login)) held += (held.empty() ? "" : " ") + name;
    log.Save();
    return held;
  }
  void Append(const std::string& path, const std::string& bytes) {
    const std::string* had = fs.File(path);
    fs.AddFile(path, (had ? *had : std::string()) + bytes);
  }
  std::string Kept() {
    const std::string* kept = fs.File(kKept);
    return kept ? *kept : std::string();
  }
  // The offset kept for the file of that number; -1 when none is.
  std::int64_t KeptOffset(std::uint64_t inode) {
    const std::string kept = Kept(), line = "\nF 1 " + std::to_string(inode) + " ";
    const std::size_t at = kept.find(line);
    return at == std::string::npos ? -1 : std::stoll(kept.substr(at + line.size()));
  }
  std::uint64_t Inode(const std::string& path) {
    host::EntryInfo info;
    EXPECT_EQ(fs.Stat(path, &info), host::DOS_OK) << path;
    return info.inode;
  }

  host::MemoryFileSystem fs;
  testing::FixedClock clock;
  testing::CaptureConsole console;
  host::Host host{fs, console, clock, "C:\\DB\\KESTRIX.EXE"};
  kestrix::Run run{host};
};

TEST_F(TransferLogTest, AnUploadWaitsFromItsIncompleteEntryToItsCompleteOne) {
  fs.AddFile(kLog, XferLine("/in/X.TIC", 'i') + XferLine("/in/Y.TIC", 'c'));
  EXPECT_EQ(HeldBack(), "X.TIC");
  // What was read is kept: the log's position past its last whole line,
  // how it begins, and the entries.
  const std::string kept = Kept();
  const std::string position =
      "F 1 " + std::to_string(Inode(kLog)) + " " + std::to_string(fs.File(kLog)->size()) + " ";
  EXPECT_EQ(kept.rfind("KESTRIX transfer log 4\nT 1000\n", 0), 0u) << kept;
  EXPECT_NE(kept.find("\n" + position), std::string::npos) << kept;
  const std::string when = std::to_string(ParseTransferLogLine(XferLine("/in/X.TIC", 'i'))->when);
  EXPECT_NE(kept.find("\nE i " + when + " feed2 /in/X.TIC\n"), std::string::npos) << kept;
  EXPECT_NE(kept.find("\nE c " + when + " feed2 /in/Y.TIC\n"), std::string::npos) << kept;

  Append(kLog, XferLine("/in/X.TIC", 'c', "05:02:40"));
  EXPECT_EQ(HeldBack(), "");
  EXPECT_EQ(console.text, "");
  EXPECT_FALSE(run.Warnings);
}

TEST_F(TransferLogTest, ALineNotYetWholeIsWaitedForAndOneTooLongIsPassedOver) {
  // A line still being written is read once it ends.
  fs.AddFile(kLog, XferLine("/in/X.TIC", 'c'));
  const std::string y = XferLine("/in/Y.TIC", 'i');
  Append(kLog, y.substr(0, y.size() - 1));
  EXPECT_EQ(HeldBack(), "");
  Append(kLog, "\n");
  EXPECT_EQ(HeldBack(), "Y.TIC");
  // A "line" of more than a MiB is none; what follows it is read.
  Append(kLog, std::string(3 << 20, 'a') + "\n" + XferLine("/in/Z.TIC", 'i'));
  EXPECT_EQ(HeldBack(), "Y.TIC Z.TIC");
  // And so is one that never ends: it is not waited for.
  const std::int64_t before = static_cast<std::int64_t>(fs.File(kLog)->size());
  Append(kLog, std::string(3 << 20, 'b'));
  EXPECT_EQ(HeldBack(), "Y.TIC Z.TIC");
  EXPECT_GT(KeptOffset(Inode(kLog)), before);
  Append(kLog, "\n" + XferLine("/in/X.TIC", 'i', "05:02:40"));
  EXPECT_EQ(HeldBack(), "X.TIC Y.TIC Z.TIC");
}

// A KESTRIX.XFL that was read past Z's incomplete entry, and keeps X's
// incomplete entry from a file read before: as kept, X waits and Z does
// not; as none (damaged, of another version), the log is read from its
// top, so Z waits and X does not.
TEST_F(TransferLogTest, AKeptPositionThatCannotBeReadIsAsNone) {
  fs.AddFile(kLog, XferLine("/in/Z.TIC", 'i'));
  const std::string position =
      "1 " + std::to_string(Inode(kLog)) + " " + std::to_string(fs.File(kLog)->size());
  const std::string form4 =
      "KESTRIX transfer log 4\nT 5\nF " + position + "\nE i 1798174900 feed2 /in/X.TIC\n";
  struct Case {
    const char* what;
    std::string kept;
    const char* held;
  } cases[] = {
      {"form 4", form4, "X.TIC"},
      {"form 3",
       "KESTRIX transfer log 3\nT 5\nF " + position + "\nE i 6838000000 feed2 /in/X.TIC\n",
       "X.TIC"},
      {"form 2", "KESTRIX transfer log 2\nF " + position + "\nI feed2 /in/X.TIC\n", "X.TIC"},
      {"form 1", "KESTRIX transfer log 1\n" + position + "\n/in/X.TIC\n", "X.TIC"},
      {"another version", "KESTRIX transfer log 5\nF " + position + "\n", "Z.TIC"},
      {"garbage", std::string("\x01\xff\0zz\n\n", 7), "Z.TIC"},
      {"empty", "", "Z.TIC"},
      {"a title alone", "KESTRIX transfer log 4\n", "Z.TIC"},
      {"no line end", "KESTRIX transfer log 4", "Z.TIC"},
      {"a line of no kind", form4 + "Q 1 2\n", "Z.TIC"},
      {"an offset that does not read", "KESTRIX transfer log 4\nF 1 2 x\n", "Z.TIC"},
      {"a negative offset", "KESTRIX transfer log 4\nF 1 " + std::to_string(Inode(kLog)) + " -5\n",
       "Z.TIC"},
      {"a status of no kind", form4 + "E x 5 feed2 /in/Y.TIC\n", "Z.TIC"},
      {"an entry without a path", form4 + "E i 5 feed2\n", "Z.TIC"},
      {"a time that does not read", form4 + "T soon\n", "Z.TIC"},
      {"over 16 MiB", form4 + std::string(16 << 20, '\n'), "Z.TIC"},
      // Past the log's end: the log was cut back, and is read from its top.
      {"an offset past the log's end",
       "KESTRIX transfer log 4\nF 1 " + std::to_string(Inode(kLog)) +
           " 100000\nE i 1798174900 feed2 /in/X.TIC\n",
       "X.TIC Z.TIC"},
  };
  for (const Case& c : cases) {
    fs.AddFile(kKept, c.kept);
    run.TestMode = true;  // keeps nothing: each case starts from its own file
    EXPECT_EQ(HeldBack(), c.held) << c.what;
    EXPECT_EQ(Kept(), c.kept) << c.what;
  }
  EXPECT_EQ(console.text, "");
}

// KESTRIX.XFL is replaced whole, so it is cut short only by damage from
// outside: wherever it is cut, it tells no less than the log read from
// its top.
TEST_F(TransferLogTest, AKeptFileCutShortAnywhereLosesNoIncompleteEntry) {
  fs.AddFile(kLog, XferLine("/in/X.TIC", 'i') + XferLine("/in/Y.TIC", 'i', "05:02:35", "feed1") +
                       XferLine("/in/Z.TIC", 'c'));
  EXPECT_EQ(HeldBack(), "X.TIC Y.TIC");
  Append(kLog, XferLine("/in/Z.TIC", 'c', "05:02:36"));
  EXPECT_EQ(HeldBack(), "X.TIC Y.TIC");
  const std::string whole = Kept();
  run.TestMode = true;
  for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
    fs.AddFile(kKept, whole.substr(0, cut));
    EXPECT_EQ(HeldBack(), "X.TIC Y.TIC") << "cut after " << cut << " of:\n" << whole;
  }
}

TEST_F(TransferLogTest, ARotatedLogIsReadOnUntilItHasStoodADay) {
  fs.AddFile(kLog, XferLine("/in/X.TIC", 'i'));
  EXPECT_EQ(HeldBack(), "X.TIC");
  // Rotated; the session that began before goes on writing to the old file.
  ASSERT_EQ(fs.Rename(kLog, std::string(kLog) + ".1"), host::DOS_OK);
  fs.AddFile(kLog, XferLine("/in/Z.TIC", 'i'));
  EXPECT_EQ(HeldBack(), "X.TIC Z.TIC");
  Append(std::string(kLog) + ".1", XferLine("/in/X.TIC", 'c', "05:02:40"));
  Append(std::string(kLog) + ".1", XferLine("/in/Y.TIC", 'i', "05:02:40"));
  EXPECT_EQ(HeldBack(), "Y.TIC Z.TIC");
  // Found again by what it is, under another name that begins as the log's.
  ASSERT_EQ(fs.Rename(std::string(kLog) + ".1", std::string(kLog) + ".2"), host::DOS_OK);
  Append(std::string(kLog) + ".2", XferLine("/in/Y.TIC", 'c', "05:02:41"));
  EXPECT_EQ(HeldBack(), "Z.TIC");
  // Once it has stood unchanged for a day it is read no more.
  clock.unixNs = std::int64_t{86400} * 1000000000 + 1000;
  EXPECT_EQ(HeldBack(), "Z.TIC");
  Append(std::string(kLog) + ".2", XferLine("/in/X.TIC", 'i', "05:03:00"));
  EXPECT_EQ(HeldBack(), "Z.TIC");
}

// Two rotations between two runs: the file in between was never the log
// when a run read; it is read from its top if it was written after the
// last run read, and left alone otherwise.
TEST_F(TransferLogTest, AFileRotatedAwayBetweenTwoRunsIsReadIfWrittenSinceTheLastRead) {
  for (bool writtenSince : {true, false}) {
    SCOPED_TRACE(writtenSince ? "written since" : "written before");
    fs.disk.Remove("C:\\LOG");
    fs.disk.Remove(kKept);
    fs.AddDir("C:\\LOG");
    fs.AddFile(kLog, XferLine("/in/Z.TIC", 'c'));
    // The disk's ticks stand before the last read, or not a second after it.
    clock.unixNs = writtenSince ? 1000 : std::int64_t{2} * 1000000000;
    EXPECT_EQ(HeldBack(), "");
    ASSERT_EQ(fs.Rename(kLog, std::string(kLog) + ".2"), host::DOS_OK);
    fs.AddFile(kLog, XferLine("/in/X.TIC", 'i', "05:02:40"));
    ASSERT_EQ(fs.Rename(kLog, std::string(kLog) + ".1"), host::DOS_OK);
    fs.AddFile(kLog, XferLine("/in/Y.TIC", 'c', "05:02:41"));
    EXPECT_EQ(HeldBack(), writtenSince ? "X.TIC" : "");
  }
}

// A file's number is given again once it is deleted: a file of the kept
// number that is shorter, or begins otherwise, is another file, read from
// its top.
TEST_F(TransferLogTest, ANewFileUnderAnOldFilesNumberIsReadFromItsTop) {
  struct Case {
    const char* what;
    std::string after;
    const char* held;
  } cases[] = {
      {"grown", XferLine("/in/Z.TIC", 'c') + XferLine("/in/X.TIC", 'i', "05:02:40"), "X.TIC"},
      {"longer, another beginning",
       XferLine("/in/Y.TIC", 'i') + XferLine("/in/X.TIC", 'i', "05:02:40"), "X.TIC Y.TIC"},
      {"shorter", XferLine("/in/Y.TIC", 'i').substr(1), "Y.TIC"},
  };
  for (const Case& c : cases) {
    fs.disk.Remove(kKept);
    fs.AddFile(kLog, XferLine("/in/Z.TIC", 'c'));
    EXPECT_EQ(HeldBack(), "") << c.what;
    const std::uint64_t inode = Inode(kLog);
    fs.AddFile(kLog, c.after);  // written anew in place, under the same number
    ASSERT_EQ(Inode(kLog), inode);
    EXPECT_EQ(HeldBack(), c.held) << c.what;
  }
}

// A session that began before a rotation writes its line into the old file,
// and that line may be read after a later line of the new file was.
TEST_F(TransferLogTest, AnOlderLineReadLaterDoesNotUndoANewerOne) {
  struct Case {
    const char* status;  // the entry read first, in the new log
    const char* clock;   // the time of the line read later in the old file
    char laterStatus;
    const char* held;
  } cases[] = {
      {"c", "05:02:51", 'i', ""},       // older: the complete entry stands
      {"c", "05:02:52", 'i', ""},       // of the same second: complete counts as the later
      {"c", "05:02:53", 'i', "X.TIC"},  // newer: sent again and cut off
      {"i", "05:02:51", 'c', "X.TIC"},  // older: the incomplete entry stands
      {"i", "05:02:52", 'c', ""},       // of the same second: taken up again at once
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.status) + " then " + c.laterStatus + " at " + c.clock);
    fs.disk.Remove("C:\\LOG");
    fs.disk.Remove(kKept);
    fs.AddDir("C:\\LOG");
    fs.AddFile(kLog, XferLine("/in/Z.TIC", 'c'));
    EXPECT_EQ(HeldBack(), "");
    ASSERT_EQ(fs.Rename(kLog, std::string(kLog) + ".1"), host::DOS_OK);
    fs.AddFile(kLog, XferLine("/in/X.TIC", c.status[0], "05:02:52"));
    HeldBack();
    Append(std::string(kLog) + ".1", XferLine("/in/X.TIC", c.laterStatus, c.clock));
    EXPECT_EQ(HeldBack(), c.held);
  }
}

// Lines of two files read in one run count in the order of their times; of
// one second the complete one as the later (cut off, and taken up again at
// once by a session on the other side of a rotation).
TEST_F(TransferLogTest, LinesOfTwoFilesReadInOneRunCountInTheOrderOfTheirTimes) {
  fs.AddFile(kLog, XferLine("/in/Z.TIC", 'c'));
  EXPECT_EQ(HeldBack(), "");
  ASSERT_EQ(fs.Rename(kLog, std::string(kLog) + ".1"), host::DOS_OK);
  fs.AddFile(kLog, "");
  struct Case {
    const char* name;
    char older, newer;  // what the rotated file and the log gain
    const char* olderAt;
    const char* newerAt;
  } cases[] = {
      {"A.TIC", 'i', 'c', "05:03:00", "05:03:00"},  // one second: complete
      {"B.TIC", 'c', 'i', "05:03:00", "05:03:00"},  // one second: complete
      {"C.TIC", 'c', 'i', "05:03:09", "05:03:01"},  // the rotated file's is the later
      {"D.TIC", 'i', 'c', "05:03:09", "05:03:01"},
  };
  std::vector<std::string> names;
  for (const Case& c : cases) {
    Append(std::string(kLog) + ".1", XferLine(std::string("/in/") + c.name, c.older, c.olderAt));
    Append(kLog, XferLine(std::string("/in/") + c.name, c.newer, c.newerAt));
    names.push_back(c.name);
  }
  EXPECT_EQ(HeldBack(names), "D.TIC");
}

TEST_F(TransferLogTest, AtMostSixteenRotatedFilesAreReadOn) {
  clock.unixNs = std::int64_t{2} * 1000000000;  // no file was written since a run read
  fs.AddFile(kLog, "");
  for (int i = 1; i <= 20; ++i) {
    HeldBack();
    ASSERT_EQ(fs.Rename(kLog, std::string(kLog) + "." + std::to_string(i)), host::DOS_OK);
    fs.AddFile(kLog, "");
  }
  HeldBack();
  const std::string kept = Kept();
  std::size_t files = 0;
  for (std::size_t at = kept.find("\nF "); at != std::string::npos; at = kept.find("\nF ", at + 1))
    ++files;
  EXPECT_EQ(files, 17u) << kept;  // and the log's own
  // The newest are those kept.
  EXPECT_EQ(KeptOffset(Inode(std::string(kLog) + ".4")), -1) << kept;
  EXPECT_EQ(KeptOffset(Inode(std::string(kLog) + ".5")), 0) << kept;
}

TEST_F(TransferLogTest, OneUsersEntriesSayNothingOfAnothers) {
  // Both feeds' users are jailed in a directory "/in": the log cannot tell
  // whose directory is whose, so both feeds' X.TIC wait while one is cut.
  fs.AddFile(kLog, XferLine("/in/X.TIC", 'i', "05:02:34", "feed1") +
                       XferLine("/in/X.TIC", 'c', "05:02:35", "feed2"));
  EXPECT_EQ(HeldBack({"X.TIC"}, "C:\\FTP\\F1\\IN"), "X.TIC");
  EXPECT_EQ(HeldBack({"X.TIC"}, kIn), "X.TIC");
  Append(kLog, XferLine("/in/X.TIC", 'c', "05:02:36", "feed1"));
  EXPECT_EQ(HeldBack({"X.TIC"}, "C:\\FTP\\F1\\IN"), "");
  // An entry kept in the first form, of no known user, is ended by any
  // user's complete one; another user's incomplete one stays.
  fs.disk.Remove("C:\\LOG");
  fs.AddDir("C:\\LOG");
  fs.AddFile(kLog, XferLine("/in/Y.TIC", 'i', "05:02:34", "feed1"));
  const std::string position =
      "1 " + std::to_string(Inode(kLog)) + " " + std::to_string(fs.File(kLog)->size());
  fs.AddFile(kKept, "KESTRIX transfer log 1\n" + position + "\n/in/X.TIC\n/in/Y.TIC\n");
  EXPECT_EQ(HeldBack(), "X.TIC Y.TIC");
  Append(kLog, XferLine("/in/X.TIC", 'c', "05:02:40", "feed2") +
                   XferLine("/in/Y.TIC", 'c', "05:02:40", "feed2"));
  EXPECT_EQ(HeldBack(), "");
  fs.AddFile(kKept, "KESTRIX transfer log 2\nF " + position + "\nI feed1 /in/Y.TIC\n");
  EXPECT_EQ(HeldBack(), "Y.TIC");
}

TEST_F(TransferLogTest, WhatTheLogSaidLastHoldsWhileItCannotBeRead) {
  testing::FaultFileSystem faulty(fs);
  host::Host faultyHost{faulty, console, clock, "C:\\DB\\KESTRIX.EXE"};
  kestrix::Run r(faultyHost);
  r.DefaultPath = run.DefaultPath;
  r.TransferLogPath = kLog;
  auto held = [&] {
    TransferLog log(r);
    log.Update();
    const bool x = log.Incomplete(kIn, "X.TIC"), y = log.Incomplete(kIn, "Y.TIC");
    log.Save();
    return std::string(x ? "X" : "") + (y ? "Y" : "");
  };
  fs.AddFile(kLog, XferLine("/in/X.TIC", 'i'));
  EXPECT_EQ(held(), "X");
  const std::string kept = Kept();
  Append(kLog, XferLine("/in/X.TIC", 'c', "05:02:40") + XferLine("/in/Y.TIC", 'i', "05:02:40"));
  // A read of the log fails: a warning, the entries kept still hold, and
  // the position is where it was.
  faulty.Arm(
      testing::FaultFileSystem::Lasting(testing::FsOp::Read, host::DOS_DISK_READ_ERROR, "XFERLOG"));
  EXPECT_EQ(held(), "X");
  faulty.Disarm();
  EXPECT_TRUE(r.Warnings);
  EXPECT_NE(console.text.find("Warning: Can't read the transfer log C:\\LOG\\XFERLOG (error 100); "
                              "what it said when last read still holds.\n"),
            std::string::npos)
      << console.text;
  EXPECT_EQ(Kept(), kept);
  EXPECT_EQ(held(), "Y");
  // Gone: the same.
  fs.disk.Remove(kLog);
  console.text.clear();
  EXPECT_EQ(held(), "Y");
  EXPECT_NE(console.text.find("(error 2)"), std::string::npos) << console.text;
}

TEST_F(TransferLogTest, AnIncompleteEntryAMonthOldIsLetGoOnceItHoldsNothingBack) {
  fs.AddFile(kLog, XferLine("/in/X.TIC", 'i') + XferLine("/in/Y.TIC", 'i'));
  EXPECT_EQ(HeldBack(), "X.TIC Y.TIC");
  // A line of 31 days later; X is still asked about, Y no more.
  const std::string later =
      "Mon Jan 25 05:02:34 2027 1 192.0.2.7 100 /in/Z.TIC b _ i r feed2 ftp 0 * c\n";
  Append(kLog, later);
  EXPECT_EQ(HeldBack({"X.TIC"}), "X.TIC");
  EXPECT_EQ(HeldBack(), "X.TIC");
}

// A run that could not read the log read nothing since the last read: the
// time kept stays that read's, so that a file the log became and left since
// is still read once the log can be read again.
TEST_F(TransferLogTest, ARunThatCannotReadTheLogKeepsTheTimeOfTheLastRead) {
  fs.AddFile(kLog, XferLine("/in/Z.TIC", 'c'));
  const std::string position =
      "F 1 " + std::to_string(Inode(kLog)) + " " + std::to_string(fs.File(kLog)->size()) + "\n";
  fs.disk.Remove(kLog);
  // An entry a month older than the newest is let go even so, and the file
  // is written again.
  fs.AddFile(kKept, "KESTRIX transfer log 4\nT 900\nE i 100 feed2 /in/OLD.TIC\nE i " +
                        std::to_string(100 + 31 * 86400) + " feed2 /in/X.TIC\n" + position);
  clock.unixNs = 5000;
  EXPECT_EQ(HeldBack(), "X.TIC");
  EXPECT_TRUE(run.Warnings);
  EXPECT_EQ(Kept(), "KESTRIX transfer log 4\nT 900\nE i " + std::to_string(100 + 31 * 86400) +
                        " feed2 /in/X.TIC\n" + position);
}

// A feed whose login is given sees only its own entries (and those of no
// known user); without it, every user's, as before. Another feed's cut
// upload then holds back nothing of it, and ages out once it holds nothing.
TEST_F(TransferLogTest, AFeedWithItsLoginSeesOnlyItsOwnEntries) {
  fs.AddFile(kLog, XferLine("/in/X.TIC", 'i', "05:02:34", "feed1") +
                       XferLine("/in/Y.TIC", 'i', "05:02:34", "feed2"));
  struct Case {
    const char* login;
    const char* held;
  } const cases[] = {
      {"", "X.TIC Y.TIC"}, {"feed2", "Y.TIC"},
      {"feed1", "X.TIC"},  {"Feed1", ""},  // a login is of its own case
      {"feed3", ""},
  };
  run.TestMode = true;
  for (const Case& c : cases)
    EXPECT_EQ(HeldBack({"X.TIC", "Y.TIC"}, kIn, c.login), c.held) << c.login;
  // An entry kept in the first form, of no known user, counts for all.
  const std::string position =
      "1 " + std::to_string(Inode(kLog)) + " " + std::to_string(fs.File(kLog)->size());
  fs.AddFile(kKept, "KESTRIX transfer log 1\n" + position + "\n/in/Z.TIC\n");
  EXPECT_EQ(HeldBack({"Z.TIC"}, kIn, "feed2"), "Z.TIC");
  fs.disk.Remove(kKept);
  run.TestMode = false;
  // feed1's X asked about only by feed2, which has its login: a month on
  // it is let go.
  EXPECT_EQ(HeldBack({"X.TIC"}, kIn, "feed2"), "");
  Append(kLog, DatedLine("Mon Jan 25 05:02:35 2027", "/in/Z.TIC", 'c'));
  EXPECT_EQ(HeldBack({"X.TIC"}, kIn, "feed2"), "");
  EXPECT_EQ(Kept().find("/in/X.TIC"), std::string::npos) << Kept();
}

// vsftpd logs the client's argument after its working directory: a login
// that starts in /out and sends "STOR ../in/X.TIC" is logged
// "/out/../in/X.TIC". Every spelling names the one upload.
TEST_F(TransferLogTest, AnUploadIsOneWhateverSpellingOfItsPathTheServerLogged) {
  for (const char* spelled :
       {"/out/../in/X.TIC", "/in/./X.TIC", "//in//X.TIC", "/../in/X.TIC", "/in/sub/../X.TIC"}) {
    SCOPED_TRACE(spelled);
    fs.disk.Remove(kKept);
    fs.AddFile(kLog, XferLine(spelled, 'i'));
    EXPECT_EQ(HeldBack(), "X.TIC");
    Append(kLog, XferLine("/in/X.TIC", 'c', "05:02:40") + XferLine("/in/Y.TIC", 'i', "05:02:41"));
    EXPECT_EQ(HeldBack(), "Y.TIC");
    Append(kLog, XferLine(spelled, 'c', "05:02:42") + XferLine("/in/Y.TIC", 'i', "05:02:42"));
    EXPECT_EQ(HeldBack(), "Y.TIC");
  }
  // What is not the feed's inbound stays apart.
  fs.disk.Remove(kKept);
  fs.AddFile(kLog, XferLine("/in/../out/X.TIC", 'i') + XferLine("/in/./../out/in/../Y.TIC", 'i'));
  EXPECT_EQ(HeldBack(), "");
}

// With nothing kept (the first run, or KESTRIX.XFL lost) the rotated files
// are read from their tops too, the compressed ones passed over.
TEST_F(TransferLogTest, WithNothingKeptTheRotatedFilesAreReadToo) {
  const std::string log(kLog);
  fs.AddFile(log + ".2.gz", XferLine("/in/Z.TIC", 'i', "05:02:30"));  // as text: not read
  fs.AddFile(log + ".1",
             XferLine("/in/X.TIC", 'i', "05:02:31") + XferLine("/in/Y.TIC", 'i', "05:02:31"));
  fs.AddFile(log, XferLine("/in/Y.TIC", 'c', "05:02:40"));
  EXPECT_EQ(HeldBack(), "X.TIC");
  // And .1 is kept, to be read on.
  EXPECT_EQ(KeptOffset(Inode(log + ".1")), static_cast<std::int64_t>(fs.File(log + ".1")->size()));
  Append(log + ".1", XferLine("/in/X.TIC", 'c', "05:02:41"));
  EXPECT_EQ(HeldBack(), "");
  EXPECT_EQ(console.text, "");
}

// "A day older than the newest" and "a month older" count the calendar's
// days: the complete entry of the last second before a month's, a leap
// day's or a year's end is still kept when a line of the next day's first
// seconds is read, so that the rotated file's older incomplete line read
// later does not undo it.
TEST_F(TransferLogTest, AgesCountTheCalendarsDaysAcrossMonthAndYearEnds) {
  struct Case {
    const char* cut;       // the rotated file's late line: X cut off
    const char* complete;  // the new log's: X complete, read first
    const char* next;      // another line of the new log, in the same run
  } const cases[] = {
      {"Sat Jan 31 23:59:40 2026", "Sat Jan 31 23:59:50 2026", "Sun Feb  1 00:00:10 2026"},
      {"Thu Apr 30 23:59:40 2026", "Thu Apr 30 23:59:50 2026", "Fri May  1 00:00:10 2026"},
      {"Sat Feb 28 23:59:40 2026", "Sat Feb 28 23:59:50 2026", "Sun Mar  1 00:00:10 2026"},
      {"Tue Feb 29 23:59:40 2028", "Tue Feb 29 23:59:50 2028", "Wed Mar  1 00:00:10 2028"},
      {"Thu Dec 31 23:59:40 2026", "Thu Dec 31 23:59:50 2026", "Fri Jan  1 00:00:10 2027"},
  };
  const std::string log(kLog);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.complete);
    fs.disk.Remove("C:\\LOG");
    fs.disk.Remove(kKept);
    fs.AddDir("C:\\LOG");
    fs.AddFile(kLog, DatedLine(c.cut, "/in/Z.TIC", 'c'));
    EXPECT_EQ(HeldBack(), "");
    ASSERT_EQ(fs.Rename(kLog, log + ".1"), host::DOS_OK);
    fs.AddFile(kLog, DatedLine(c.complete, "/in/X.TIC", 'c') + DatedLine(c.next, "/in/Y.TIC", 'c'));
    EXPECT_EQ(HeldBack(), "");
    Append(log + ".1", DatedLine(c.cut, "/in/X.TIC", 'i'));
    EXPECT_EQ(HeldBack(), "");
  }
  // An incomplete entry is let go 30 days after the newest, not before:
  // 1 February to 3 March 2026 is 30 days (32 as whole months of 32 days).
  fs.disk.Remove("C:\\LOG");
  fs.disk.Remove(kKept);
  fs.AddDir("C:\\LOG");
  fs.AddFile(kLog, DatedLine("Sun Feb  1 05:00:00 2026", "/in/X.TIC", 'i'));
  EXPECT_EQ(HeldBack(), "X.TIC");
  Append(kLog, DatedLine("Tue Mar  3 05:00:00 2026", "/in/Z.TIC", 'c'));
  EXPECT_EQ(HeldBack({"Y.TIC"}), "");
  EXPECT_EQ(HeldBack(), "X.TIC");
}

// A kept rotated file gone before the run (rotated on into a compressed
// file: with delaycompress at the second rotation between two runs, or
// deleted) took the lines written to it since the last read: one warning.
TEST_F(TransferLogTest, AKeptRotatedFileThatIsGoneIsSaidInOneLine) {
  const std::string log(kLog);
  const std::string warning =
      "Warning: A file the transfer log C:\\LOG\\XFERLOG was rotated to is gone (compressed or "
      "deleted); its lines since the last run are not read, and an upload they completed waits.\n";
  struct Case {
    const char* what;
    int rotations;
    bool readBetween;  // a run between the two rotations
    bool gone;
    const char* held;
  } const cases[] = {
      {"rotated once: .1 is read on", 1, false, false, ""},
      {"rotated twice, the old log compressed", 2, false, true, "X.TIC"},
      // .1 was read on by a run in between: a late line is all it could
      // still have gained.
      {"rotated, read, rotated again", 2, true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs.disk.Remove("C:\\LOG");
    fs.disk.Remove(kKept);
    fs.AddDir("C:\\LOG");
    console.text.clear();
    run.Warnings = false;
    fs.AddFile(kLog, XferLine("/in/X.TIC", 'i'));
    EXPECT_EQ(HeldBack(), "X.TIC");
    Append(kLog, XferLine("/in/X.TIC", 'c', "05:02:40"));  // after the read
    for (int r = 0; r < c.rotations; ++r) {
      if (r == 1 && c.readBetween) {
        EXPECT_EQ(HeldBack({"X.TIC"}), "");
      }
      if (fs.File(log + ".1")) {
        // compress: a new file .2.gz, the old one deleted
        fs.AddFile(log + ".2.gz", "\x1f\x8b compressed");
        fs.disk.Remove(log + ".1");
      }
      ASSERT_EQ(fs.Rename(kLog, log + ".1"), host::DOS_OK);
      fs.AddFile(kLog, "");
    }
    EXPECT_EQ(HeldBack({"X.TIC"}), c.held);
    // One line, on the console and in the activity log (here the console).
    std::size_t said = 0;
    for (std::size_t at = console.text.find(warning); at != std::string::npos;
         at = console.text.find(warning, at + 1))
      ++said;
    EXPECT_EQ(said, c.gone ? 2u : 0u) << console.text;
    EXPECT_EQ(run.Warnings, c.gone);
    console.text.clear();
    EXPECT_EQ(HeldBack({"X.TIC"}), c.held);  // said once: it is kept no more
    EXPECT_EQ(console.text, "");
  }
}

// Form 3 kept its times with every month 32 days and every minute 61
// seconds: read, they are the calendar's, and order against the log's lines.
TEST_F(TransferLogTest, TimesKeptByTheEarlierFormOrderAgainstNewLines) {
  // X complete at 05:02:40 of 25 December 2026, as form 3 counted it.
  const std::string complete =
      "E c " + std::to_string(((((2026LL * 12 + 11) * 32 + 25) * 24 + 5) * 60 + 2) * 61 + 40);
  struct Case {
    const char* clock;  // of the cut-off line the log gains
    const char* held;
  } const cases[] = {{"05:02:39", ""}, {"05:02:41", "X.TIC"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clock);
    fs.AddFile(kLog, "");
    const std::string position = "F 1 " + std::to_string(Inode(kLog)) + " 0\n";
    fs.AddFile(kKept, "KESTRIX transfer log 3\nT 5\n" + complete + " feed2 /in/X.TIC\n" + position);
    fs.AddFile(kLog, XferLine("/in/X.TIC", 'i', c.clock));
    EXPECT_EQ(HeldBack(), c.held);
  }
}

// A rotated file that cannot be opened or read is said, one line a run, and
// read next run from where it was (its top, with nothing kept); a kept
// file is not taken for gone while it may be the one not opened.
TEST_F(TransferLogTest, ARotatedFileThatCannotBeReadIsSaidAndReadNextRun) {
  testing::FaultFileSystem faulty(fs);
  host::Host faultyHost{faulty, console, clock, "C:\\DB\\KESTRIX.EXE"};
  kestrix::Run r(faultyHost);
  r.DefaultPath = run.DefaultPath;
  r.TransferLogPath = kLog;
  auto held = [&] {
    TransferLog log(r);
    log.Update();
    const bool x = log.Incomplete(kIn, "X.TIC");
    log.Save();
    return x;
  };
  const std::string log(kLog);
  const std::string warning =
      "Warning: Can't read the transfer log's rotated file "
      "C:\\LOG\\XFERLOG.1 (error 100); it is read again next run.\n";
  struct Case {
    const char* what;
    bool kept;  // read once before it was rotated
    testing::FsOp op;
  } const cases[] = {
      {"nothing kept, the read fails", false, testing::FsOp::Read},
      {"nothing kept, the open fails", false, testing::FsOp::Open},
      {"kept, the read fails", true, testing::FsOp::Read},
      {"kept, the open fails", true, testing::FsOp::Open},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs.disk.Remove("C:\\LOG");
    fs.disk.Remove(kKept);
    fs.AddDir("C:\\LOG");
    fs.AddFile(kLog, XferLine("/in/Z.TIC", 'c'));
    if (c.kept) {
      EXPECT_FALSE(held());
    }
    Append(kLog, XferLine("/in/X.TIC", 'i', "05:02:40"));
    ASSERT_EQ(fs.Rename(kLog, log + ".1"), host::DOS_OK);
    fs.AddFile(kLog, "");
    console.text.clear();
    r.Warnings = false;
    faulty.Arm(testing::FaultFileSystem::Lasting(c.op, host::DOS_DISK_READ_ERROR, "XFERLOG.1"));
    EXPECT_FALSE(held());
    faulty.Disarm();
    EXPECT_TRUE(r.Warnings);
    EXPECT_NE(console.text.find(warning), std::string::npos) << console.text;
    EXPECT_EQ(console.text.find("is gone"), std::string::npos) << console.text;
    console.text.clear();
    EXPECT_TRUE(held());
    EXPECT_EQ(console.text, "");
  }
}

TEST(TransferLogNamesTest, PathsMatchTheFeedsDirectoryFromTheEnd) {
  struct Case {
    const char* logged;
    const char* dir;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"/in/X.PKT", "C:\\FTP\\F2\\IN", "X.PKT", true},  // vsftpd, inside the feed's jail
      {"/in/x.pkt", "C:\\FTP\\F2\\IN", "X.PKT", true},
      {"/srv/ftp/f2/in/X.PKT", "C:\\FTP\\F2\\IN", "X.PKT", true},  // as far as both go
      {"/srv/ftp/f3/in/X.PKT", "C:\\FTP\\F2\\IN", "X.PKT", false},
      {"/srv/ftp/f2/in/X.PKT", "/srv/ftp/f2/in", "X.PKT", true},
      {"/ftp/f1/in/X.PKT", "C:\\FTP\\F2\\IN", "X.PKT", false},  // another feed's
      {"/in/Y.PKT", "C:\\FTP\\F2\\IN", "X.PKT", false},
      {"/X.PKT", "C:\\FTP\\F2\\IN", "X.PKT", true},  // a jail with no directory
      {"/out/X.PKT", "C:\\FTP\\F2\\IN", "X.PKT", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TransferLogNames(c.logged, c.dir, c.name), c.match) << c.logged << " " << c.dir;
}

}  // namespace
}  // namespace kestrix
