// Queue export, run end to end on a scratch D'Bridge tree: ArcMail bundles
// under fresh names with their history, and the general queue file.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "support/tree.h"

namespace kestrix {
namespace {

using testing::FaultFileSystem;
using testing::FeedSetup;
using testing::FsOp;
using testing::Lines;
using testing::Shown;
using testing::operator+;

// One raw byte 10h between spaces, which code page 437 shows as an arrowhead. The tests compare it
// as a byte, so it must not be replaced by a printable arrow.
const char kArrow[] = " \x10 ";
// The sequence characters in the order the names take them: 9 is followed by a, and z by 1 again.
// Zero is not among them, which leaves 35 bundle names for one base name and day.
const char kExtNum[] = "123456789abcdefghijklmnopqrstuvwxyz";
// Monday, 8 April 1996: bundles of the day are named ....Mo<n>.
const host::DateTime kMonday = {1996, 4, 8, 1, 21, 4, 0, 0};
// kMonday as the log writes it, month first. It must change together with kMonday, since the tests
// compare it with real output.
const char kStamp[] = "04/08/96 21:04:00";

// This system is 1:234/1.0. The feed 1:234/5.0 has the queue base name
// 00106I.005 and the ArcMail base name 0000fffc (1-5 = fffc); 1:234/6.0 has
// 00106I.006 and 0000fffb.
const char kHistory[] = "c/db/0000fffc.INF";
// The outbounds as the configuration and the messages spell them. The tests look at the same
// directories on the host as "c/ftp/out1" and "c/ftp/out2", in small letters, so these runs also
// depend on names being found in either case.
const char kOut1[] = "C:\\FTP\\OUT1";
const char kOut2[] = "C:\\FTP\\OUT2";
// The general queue file of 1:234/5.0: "Q-" before its queue base name, where bundles have a
// flavour letter such as N or C.
const char kQueueFile[] = "c/queue/Q-00106I.005";

// Bytes that a careless copy would spoil: NULs, an end-of-file mark, line ends.
std::string Bundle(std::size_t size, char seed) {
  // Each byte is the seed plus seven times its position, cut to eight bits. Seven is odd, so the
  // values pass through all 256 before they repeat, and the bundles of 2048 and 5000 bytes hold
  // many NULs. Different seeds give different contents, so a mix-up of two bundles shows.
  std::string b(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    b[i] = static_cast<char>(static_cast<std::size_t>(static_cast<unsigned char>(seed)) + i * 7);
  // Shorter bundles have no room for the three marks: Bundle(3, 'i') stays 105, 112, 119.
  if (size > 3) {
    b[1] = '\x1A';
    b[2] = '\r';
    b[3] = '\n';
  }
  return b;
}

// Builds the line for a bundle that went out, the same on console and log. Moved("C-00106I.005",
// kOut1, "0000fffc.Mo1", 5) names the queue entry, then the arrow, then "C:\FTP\OUT1\0000fffc.Mo1,
// 5b". The size is the bundle's length in bytes, so it must follow any change to the test's
// contents.
std::string Moved(const std::string& entry, const std::string& out, const std::string& name,
                  std::size_t size) {
  return "Outbound XMail : Moved " + entry + kArrow + out + "\\" + name + ", " +
         std::to_string(size) + "b";
}

// The scratch tree, standing on a Monday.
struct Tree : testing::Tree {
  // Runs after the base constructor, which has set a step of 7, so the zero below is what counts.
  // A test that needs packet names from the clock has to set the step again.
  Tree() {
    h.clock.now = kMonday;
    h.clock.step = 0;  // bundle names do not come from the clock: let it stand
  }

  // The scratch files of a directory with their contents, one a line.
  std::string Contents(const std::string& dir) {
    // List joins the names with spaces and the stream takes them apart again, so this works only
    // for names without spaces. The order is List's sorted one, which puts capitals before small
    // letters.
    std::string out;
    std::istringstream names(h.dir.List(dir));
    std::string n;
    while (names >> n) {
      // A directory is shown as its name and a slash, without its contents, since it cannot be
      // read as a file.
      if (std::filesystem::is_directory(h.dir / (dir + "/" + n))) {
        out += n + "/\n";
        continue;
      }
      out += n + "=" + h.dir.Read(dir + "/" + n) + "\n";
    }
    return out;
  }
  // Takes away one file or empty directory, as when a feed has fetched it. A name that is not
  // there is no error, so a misspelt one goes unnoticed here.
  void Remove(const std::string& relative) { std::filesystem::remove(h.dir / relative); }
};

// Gives a test its tree as base class, so that h, Config and Contents are used directly. Tests
// that loop over cases make a local Tree for each case instead, because one run's bundles and
// history would change the next.
class XmailTest : public ::testing::Test, public Tree {};

// ------------------------------------------------------------ ArcMail bundles

TEST_F(XmailTest, BundlesOfOneDayTakeConsecutiveNamesAndTheHistoryEndsAtTheLast) {
  Config({FeedSetup{"1:234/5.0", kOut1, true, true}, FeedSetup{"1:234/6.0", kOut2}});
  std::string n = Bundle(2048, 'n'), c = Bundle(5000, 'c'), i = Bundle(3, 'i');
  h.dir.Write("c/queue/N-00106I.005", n);
  h.dir.Write("c/queue/C-00106I.005", c);
  h.dir.Write("c/queue/I-00106I.005", i);
  // 00106I.007 matches neither feed's queue base name, so the entry has to be in the queue still
  // after the run.
  h.dir.Write("c/queue/N-00106I.007", "a node that is no feed");

  EXPECT_EQ(h.Run({}), 0) << "exported; a feed without a history yet is no warning";

  // Entries are taken in name order: C, I, N. The second feed has nothing
  // queued but still looks for its history, and finds none, silently.
  Lines moved = {Moved("C-00106I.005", kOut1, "0000fffc.Mo1", 5000),
                 Moved("I-00106I.005", kOut1, "0000fffc.Mo2", 3),
                 Moved("N-00106I.005", kOut1, "0000fffc.Mo3", 2048)};
  // The packet stage runs first and has nothing to send. Its text differs by destination: "found."
  // on the console and "found for." in the log, which also closes with "End". Most comparisons in
  // these tests start with this line for that reason.
  EXPECT_EQ(ConsoleAfterReport(), Shown(Lines{"No outbound packets found."} + moved));
  EXPECT_EQ(LogAfterReport(),
            Shown(Lines{"No outbound packets found for."} + moved + Lines{"End"}));
  EXPECT_EQ(Contents("c/ftp/out1"),
            "0000fffc.Mo1=" + c + "\n0000fffc.Mo2=" + i + "\n0000fffc.Mo3=" + n + "\n");
  EXPECT_EQ(h.dir.List("c/ftp/out2"), "");
  EXPECT_EQ(h.dir.List("c/queue"), "N-00106I.007");
  // The history holds the two letters of the day and the last sequence character used, not a
  // count: three bundles from Mo1 leave Mo3.
  EXPECT_EQ(h.dir.Read(kHistory), "Mo3\r\n");
  EXPECT_FALSE(h.dir.Exists("c/db/0000fffb.INF")) << "no bundle, no history";
}

// Between the runs the outbound is emptied, so free names alone would lead back to Mo1. Only the
// history can make the second run start at Mo3, and that is what is tested.
TEST_F(XmailTest, ASecondRunTheSameDayContinuesAfterTheHistory) {
  Config({FeedSetup{"1:234/5.0", kOut1, true, true}});
  h.dir.Write("c/queue/C-00106I.005", "first c");
  h.dir.Write("c/queue/N-00106I.005", "first n");
  EXPECT_EQ(h.Run({}), 0);
  EXPECT_EQ(h.dir.List("c/ftp/out1"), "0000fffc.Mo1 0000fffc.Mo2");
  EXPECT_EQ(h.dir.Read(kHistory), "Mo2\r\n");

  // The feed has fetched its bundles; D'Bridge queues two more, one of
  // them in small letters, as a DOS emulator may store it.
  Remove("c/ftp/out1/0000fffc.Mo1");
  Remove("c/ftp/out1/0000fffc.Mo2");
  h.dir.Write("c/queue/I-00106I.005", "second i");
  h.dir.Write("c/queue/n-00106i.005", "second n!");
  // Later on the same Monday, so the "Mo" in the history still counts.
  h.clock.now.hour = 23;
  h.console.text.clear();

  EXPECT_EQ(h.Run({}), 0);
  Lines moved = {Moved("I-00106I.005", kOut1, "0000fffc.Mo3", 8),
                 Moved("N-00106I.005", kOut1, "0000fffc.Mo4", 9)};
  EXPECT_EQ(ConsoleAfterReport(), Shown(Lines{"No outbound packets found."} + moved));
  EXPECT_EQ(LogAfterReport(),
            Shown(Lines{"No outbound packets found for."} + moved + Lines{"End"}));
  EXPECT_EQ(Contents("c/ftp/out1"), "0000fffc.Mo3=second i\n0000fffc.Mo4=second n!\n");
  EXPECT_EQ(h.dir.List("c/queue"), "");
  EXPECT_EQ(h.dir.Read(kHistory), "Mo4\r\n");
}

// Writes one history per case, runs once and checks both the bundle's name and the history left
// behind. A first line that begins with "Mo" in exactly that spelling and a character from kExtNum
// continues with the next one, whatever follows it: "Mo3xyz" gives 4 and "Moz" wraps to 1. Other
// days, other letter case, a zero, a capital, a blank or an empty first line start at 1.
TEST(Xmail, TheHistoryLineDecidesTheFirstName) {
  struct Case {
    const char* history;  // nullptr: no history file
    char first;           // the sequence character of the bundle's name
  } cases[] = {
      {nullptr, '1'},   {"", '1'},        {"Mo3\r\n", '4'}, {"Mo3", '4'},
      {"Mo9\r\n", 'a'}, {"Moy\r\n", 'z'}, {"Moz\r\n", '1'}, {"Mo3xyz\r\n", '4'},
      {"Tu3\r\n", '1'}, {"mo3\r\n", '1'}, {"MO3\r\n", '1'}, {"Mo\r\n", '1'},
      {"Mo0\r\n", '1'}, {"MoA\r\n", '1'}, {"Mo \r\n", '1'}, {"\r\nMo3\r\n", '1'},
  };
  for (const Case& k : cases) {
    std::string label = k.history ? "history \"" + std::string(k.history) + "\"" : "no history";
    // A new tree for each case, since a bundle left in the outbound would take a name away from
    // the next.
    Tree t;
    t.Config();
    // A null pointer leaves the file out, while "" makes an empty one; the two are separate cases
    // that must both start at 1 and end at level 0.
    if (k.history) t.h.dir.Write(kHistory, k.history);
    t.h.dir.Write("c/queue/N-00106I.005", "bundle");
    EXPECT_EQ(t.h.Run({}), 0) << label;
    std::string name = std::string("0000fffc.Mo") + k.first;
    EXPECT_EQ(t.h.dir.List("c/ftp/out1"), name) << label;
    Lines shown = {Moved("N-00106I.005", kOut1, name, 6)};
    EXPECT_EQ(t.ConsoleAfterReport(), Shown(Lines{"No outbound packets found."} + shown)) << label;
    EXPECT_EQ(t.h.dir.Read(kHistory), std::string("Mo") + k.first + "\r\n") << label;
  }
}

// The search starts at 1, finds it taken by the file in capitals and gives C the name Mo2. For N
// it goes on past Mo3, also taken, to Mo4. The history then reads Mo4, although only two bundles
// went out.
TEST_F(XmailTest, NamesStillInTheOutboundAreSkippedAndNeverOverwritten) {
  Config({FeedSetup{"1:234/5.0", kOut1, true}});
  h.dir.Write(kHistory, "");
  h.dir.Write("c/ftp/out1/0000FFFC.MO1", "fetched not yet, 1");  // names match in any case
  h.dir.Write("c/ftp/out1/0000fffc.Mo3", "fetched not yet, 3");
  h.dir.Write("c/queue/C-00106I.005", "crash");
  h.dir.Write("c/queue/N-00106I.005", "normal");

  EXPECT_EQ(h.Run({}), 0);
  // The second bundle starts where the first stopped and steps past it.
  Lines moved = {Moved("C-00106I.005", kOut1, "0000fffc.Mo2", 5),
                 Moved("N-00106I.005", kOut1, "0000fffc.Mo4", 6)};
  EXPECT_EQ(ConsoleAfterReport(), Shown(Lines{"No outbound packets found."} + moved));
  EXPECT_EQ(Contents("c/ftp/out1"),
            "0000FFFC.MO1=fetched not yet, 1\n0000fffc.Mo2=crash\n"
            "0000fffc.Mo3=fetched not yet, 3\n0000fffc.Mo4=normal\n");
  EXPECT_EQ(h.dir.Read(kHistory), "Mo4\r\n");
}

TEST(Xmail, BundlesTheFeedDoesNotTakeStayAndFindNothing) {
  struct Case {
    bool crash, imm;
    Lines moved;  // what goes to C:\FTP\OUT1
  } cases[] = {
      {false, false, {}},
      {true, false, {Moved("C-00106I.005", kOut1, "0000fffc.Mo1", 5)}},
      {false, true, {Moved("I-00106I.005", kOut1, "0000fffc.Mo1", 3)}},
      {true,
       true,
       {Moved("C-00106I.005", kOut1, "0000fffc.Mo1", 5),
        Moved("I-00106I.005", kOut1, "0000fffc.Mo2", 3)}},
  };
  for (const Case& k : cases) {
    std::string label = std::string(k.crash ? "crash " : "") + (k.imm ? "imm" : "");
    Tree t;
    t.Config({FeedSetup{"1:234/5.0", kOut1, k.crash, k.imm}});
    t.h.dir.Write(kHistory, "");
    t.h.dir.Write("c/queue/A-00106I.005", "other");
    t.h.dir.Write("c/queue/C-00106I.005", "crash");
    t.h.dir.Write("c/queue/H-00106I.005", "hold");
    t.h.dir.Write("c/queue/I-00106I.005", "imm");
    // Nothing exported is level 2, even with bundles waiting in the queue; one bundle out is
    // enough for level 0.
    EXPECT_EQ(t.h.Run({}), k.moved.empty() ? 2 : 0) << label;
    Lines tail = k.moved.empty() ? Lines{"No outbound X-Mail found."} : k.moved;
    EXPECT_EQ(t.ConsoleAfterReport(), Shown(Lines{"No outbound packets found."} + tail)) << label;
    // Puts together the sorted listing of what stays. The blanks sit after A and C but before I,
    // so that no blank is left at either end whichever entries are missing.
    EXPECT_EQ(t.h.dir.List("c/queue"), std::string("A-00106I.005 ") +
                                           (k.crash ? "" : "C-00106I.005 ") + "H-00106I.005" +
                                           (k.imm ? "" : " I-00106I.005"))
        << label;
    EXPECT_EQ(t.h.dir.Read("c/queue/H-00106I.005"), "hold") << label;
    // With nothing moved the history stays the empty file written above. Otherwise it names the
    // last bundle: Mo2 when both went, Mo1 when one did.
    EXPECT_EQ(t.h.dir.Read(kHistory), k.moved.empty()       ? ""
                                      : k.moved.size() == 2 ? "Mo2\r\n"
                                                            : "Mo1\r\n")
        << label;
  }
}

// Runs once with -T and once without on the same tree. The first run makes real copies and stores
// the history but leaves the queue alone, so the second finds the same two entries and has to give
// them new names.
TEST_F(XmailTest, TestModeCopiesLeavesTheBundleAndStillAdvancesTheHistory) {
  Config({FeedSetup{"1:234/5.0", kOut1, true}});
  h.dir.Write("c/queue/C-00106I.005", "crash");
  h.dir.Write("c/queue/N-00106I.005", "normal");

  EXPECT_EQ(h.Run({"-T"}), 0);
  // For bundles the test mode line comes before each move on the console but is not in the log, so
  // the log comparison below uses the same list without it.
  Lines moved = {"Test Mode Active!", Moved("C-00106I.005", kOut1, "0000fffc.Mo1", 5),
                 "Test Mode Active!", Moved("N-00106I.005", kOut1, "0000fffc.Mo2", 6)};
  EXPECT_EQ(ConsoleAfterReport(), Shown(Lines{"No outbound packets found."} + moved));
  EXPECT_EQ(LogAfterReport(),
            Shown(Lines{"No outbound packets found for."} + moved + Lines{"End"}));
  EXPECT_EQ(Contents("c/queue"), "C-00106I.005=crash\nN-00106I.005=normal\n");
  EXPECT_EQ(Contents("c/ftp/out1"), "0000fffc.Mo1=crash\n0000fffc.Mo2=normal\n");
  EXPECT_EQ(h.dir.Read(kHistory), "Mo2\r\n");

  // The next run sends them again, under the next names.
  h.console.text.clear();
  // The history says Mo2, so the bundles go out as Mo3 and Mo4 beside the first copies, and this
  // time they leave the queue.
  EXPECT_EQ(h.Run({}), 0);
  EXPECT_EQ(ConsoleAfterReport(),
            Shown({"No outbound packets found.", Moved("C-00106I.005", kOut1, "0000fffc.Mo3", 5),
                   Moved("N-00106I.005", kOut1, "0000fffc.Mo4", 6)}));
  EXPECT_EQ(h.dir.List("c/queue"), "");
  EXPECT_EQ(h.dir.Read(kHistory), "Mo4\r\n");
}

// The configured outbound does not exist in the first run, so both copies fail and both bundles
// must stay in the queue. Making the directory afterwards lets the second run succeed and shows
// which names the failures used up.
TEST_F(XmailTest, ACopyIntoAMissingOutboundFailsYetTheNameIsUsedUp) {
  Config({FeedSetup{"1:234/5.0", "C:\\FTP\\NOPE", true}});
  h.dir.Write("c/queue/C-00106I.005", "crash");
  h.dir.Write("c/queue/N-00106I.005", "normal");

  EXPECT_EQ(h.Run({}), 2) << "nothing exported";
  Lines errors = {"Outbound XMail : Move Error", "Outbound XMail : Move Error"};
  EXPECT_EQ(ConsoleAfterReport(), Shown(Lines{"No outbound packets found."} + errors));
  EXPECT_EQ(LogAfterReport(),
            Shown(Lines{"No outbound packets found for."} + errors + Lines{"End"}));
  EXPECT_EQ(Contents("c/queue"), "C-00106I.005=crash\nN-00106I.005=normal\n");
  // Two failed copies move the history by a single name: it reads Mo1, not Mo2, and the next run
  // begins with Mo2.
  EXPECT_EQ(h.dir.Read(kHistory), "Mo1\r\n");

  // Made in small letters while the configuration says C:\FTP\NOPE; the run has to find it all the
  // same.
  h.dir.MakeDir("c/ftp/nope");
  h.console.text.clear();
  EXPECT_EQ(h.Run({}), 0);
  EXPECT_EQ(ConsoleAfterReport(),
            Shown({"No outbound packets found.",
                   Moved("C-00106I.005", "C:\\FTP\\NOPE", "0000fffc.Mo2", 5),
                   Moved("N-00106I.005", "C:\\FTP\\NOPE", "0000fffc.Mo3", 6)}));
  EXPECT_EQ(h.dir.Read(kHistory), "Mo3\r\n");
}

// An entry that matches the feed's bundle name but is a directory is tried and reported as a move
// error. As with a missing outbound, the attempt uses up a name, so the history goes from Mo4 to
// Mo5 although nothing was sent.
TEST_F(XmailTest, ADirectoryWithABundleNameCannotBeCopied) {
  Config();
  h.dir.Write(kHistory, "Mo4\r\n");
  h.dir.MakeDir("c/queue/N-00106I.005");
  EXPECT_EQ(h.Run({}), 2);
  EXPECT_EQ(ConsoleAfterReport(),
            Shown({"No outbound packets found.", "Outbound XMail : Move Error"}));
  EXPECT_EQ(LogAfterReport(),
            Shown({"No outbound packets found for.", "Outbound XMail : Move Error", "End"}));
  EXPECT_TRUE(std::filesystem::is_directory(h.dir / "c/queue/N-00106I.005"));
  EXPECT_EQ(h.dir.List("c/ftp/out1"), "") << "no part of a copy is left";
  EXPECT_EQ(h.dir.Read(kHistory), "Mo5\r\n");
}

// Makes both deletions fail after their copies are out and compares the console byte for byte from
// the first bundle line on. Each warning has two texts, and the order expected is both log lines,
// then both console lines, not one text at a time.
TEST_F(XmailTest, TwoTextsOfOneStepAreBothLoggedAndThenBothShown) {
  // Without a log file the log lines go to the console too, stamped, so
  // the order of the two writes shows.
  Config({FeedSetup{}}, "");
  h.dir.Write("c/queue/N-00106I.005", "bundle");
  // Stored in small letters and queued in capitals: the copy takes the queue's spelling,
  // AREAFIX.PKT, while the source keeps its own name.
  h.dir.Write("c/files/areafix.pkt", "request");
  h.dir.Write(kQueueFile, "N R C:\\FILES\\AREAFIX.PKT AREAFIX.PKT\r\n");
  // Only the deletions of these two sources are made to fail; copying them and deleting the queue
  // file work as usual.
  h.fs.Arm(FaultFileSystem::Failing(FsOp::Delete, 1, 5, "N-00106I.005"));
  h.fs.Arm(FaultFileSystem::Failing(FsOp::Delete, 1, 5, "FILES\\AREAFIX.PKT"));

  // The copies are out, so this is an export with warnings; the sources
  // that could not be deleted are found only once the batch is committed.
  EXPECT_EQ(h.Run({}), 1);

  // What one two-text warning looks like here: two lines with the stamp and two blanks, which are
  // the log's, and then the same two lines plain, which are the console's.
  auto pair = [](const std::string& a, const std::string& b) {
    return Shown({kStamp + ("  " + a), kStamp + ("  " + b), a, b});
  };
  // The same for a report of one text: its log line, then its console line.
  auto one = [](const std::string& a) { return Shown({kStamp + ("  " + a), a}); };
  const std::string& c = h.console.text;
  // The line end in front matters: the log's version of this line starts with a stamp and reads
  // "found for.", so only the plain console line can match.
  std::size_t at = c.find("\nNo outbound packets found.\n");
  ASSERT_NE(at, std::string::npos) << c;
  // 28 is the length of the text searched for: 26 characters and the line ends on both sides. The
  // comparison so begins with the first line after it.
  EXPECT_EQ(c.substr(at + 28),
            one(Moved("N-00106I.005", kOut1, "0000fffc.Mo1", 6)) +
                one("Outbound AREAFIX Request Pkt : Moved, 7b") +
                pair("WARNING: Can't delete XMail C:\\QUEUE\\N-00106I.005",
                     "Duplicates Net/Echomail will result.") +
                pair("WARNING: Can't delete AREAFIX Request C:\\FILES\\AREAFIX.PKT",
                     "Duplicate requests will result.") +
                kStamp + "  End\n");
  EXPECT_EQ(Contents("c/ftp/out1"), "0000fffc.Mo1=bundle\nAREAFIX.PKT=request\n");
  EXPECT_EQ(h.dir.Read("c/queue/N-00106I.005"), "bundle");
  EXPECT_EQ(h.dir.Read("c/files/areafix.pkt"), "request");
  EXPECT_FALSE(h.dir.Exists(kQueueFile)) << "the request was copied; its line is done";
  EXPECT_EQ(h.dir.Read(kHistory), "Mo1\r\n");
}

// Sends a bundle, a request and a transfer in each case and lets the deletion of one source fail,
// or none. A failed deletion changes the level from 0 to 1 and adds its two warning lines after
// the transfer's line; the copies, the history and the rest of the queue must come out the same.
TEST(Xmail, ACopyThatCannotLeaveTheQueueIsAWarningAndNoExport) {
  const std::string bundleMoved = Moved("N-00106I.005", kOut1, "0000fffc.Mo3", 6);
  const std::string requestMoved = "Outbound AREAFIX Request Pkt : Moved, 7b";
  // A source that cannot be deleted is found once the batch's copies are
  // out: its warning follows the lines of the batch.
  struct Case {
    const char* failing;  // the path whose deletion fails; empty: none
    Lines lines;          // after the file transfer
    int level;
  } cases[] = {
      {"", {}, 0},
      {"QUEUE\\N-00106I.005",
       {"WARNING: Can't delete XMail C:\\QUEUE\\N-00106I.005",
        "Duplicates Net/Echomail will result."},
       1},
      {"FILES\\AREAFIX.PKT",
       {"WARNING: Can't delete AREAFIX Request C:\\FILES\\AREAFIX.PKT",
        "Duplicate requests will result."},
       1},
  };
  for (const Case& k : cases) {
    Tree t;
    t.Config();
    t.h.dir.Write(kHistory, "Mo2\r\n");
    t.h.dir.Write("c/queue/N-00106I.005", "bundle");
    t.h.dir.Write("c/files/AREAFIX.PKT", "request");
    t.h.dir.Write("c/files/FILES.TIC", "tic");
    // The R line is a request, whose source is deleted once it is copied; the T line is a
    // transfer, whose source stays in any case. That is why no case lets the deletion of FILES.TIC
    // fail.
    t.h.dir.Write(
        kQueueFile,
        "N R C:\\FILES\\AREAFIX.PKT AREAFIX.PKT\r\nN T C:\\FILES\\FILES.TIC FILES.TIC\r\n");
    // An empty path arms nothing, which makes the first case the plain run the others are measured
    // against.
    if (*k.failing) t.h.fs.Arm(FaultFileSystem::Failing(FsOp::Delete, 1, 5, k.failing));
    EXPECT_EQ(t.h.Run({}), k.level) << k.failing;
    // The transfer's line differs in its blanks: the console has none after the colon and two
    // before "Copied", the log has one in each place. The other lines are the same in both.
    EXPECT_EQ(t.ConsoleAfterReport(),
              Shown(Lines{"No outbound packets found.", bundleMoved, requestMoved,
                          "Outbound file trans. :C:\\FILES\\FILES.TIC  Copied, 3b"} +
                    k.lines))
        << k.failing;
    EXPECT_EQ(t.LogAfterReport(),
              Shown(Lines{"No outbound packets found for.", bundleMoved, requestMoved,
                          "Outbound file trans. : C:\\FILES\\FILES.TIC Copied, 3b"} +
                    k.lines + Lines{"End"}))
        << k.failing;
    // The copies are made either way; only the source stays behind.
    EXPECT_EQ(t.Contents("c/ftp/out1"), "0000fffc.Mo3=bundle\nAREAFIX.PKT=request\nFILES.TIC=tic\n")
        << k.failing;
    // The queue file itself is gone in each case, since both of its lines were carried out. Only a
    // bundle that could not be deleted can still be listed.
    EXPECT_EQ(t.h.dir.List("c/queue"),
              std::string(k.failing) == "QUEUE\\N-00106I.005" ? "N-00106I.005" : "")
        << k.failing;
    EXPECT_EQ(t.h.dir.Exists("c/files/AREAFIX.PKT"), std::string(k.failing) == "FILES\\AREAFIX.PKT")
        << k.failing;
    EXPECT_EQ(t.h.dir.Read(kHistory), "Mo3\r\n") << k.failing;
  }
}

// The queue base name includes the zone, so 1:234/5.0 and 2:234/5.0 have 00106I.005 and
// 00206I.005. The ArcMail base name is made from differences of net and node, 234-234 = 0000 and
// 1-5 = fffc, and is the same for both, and with it the history file.
TEST(Xmail, FeedsThatShareABaseNameShareOneHistory) {
  Tree t;
  // Zones differ: two queue base names, one ArcMail base name.
  t.Config({FeedSetup{"1:234/5.0", kOut1}, FeedSetup{"2:234/5.0", kOut2}});
  t.h.dir.Write("c/queue/N-00106I.005", "zone 1");
  t.h.dir.Write("c/queue/N-00206I.005", "zone two");
  EXPECT_EQ(t.h.Run({}), 0);
  // The second outbound is empty, yet its bundle is Mo2: the name comes from the shared history
  // and not from what lies in the directory.
  Lines moved = {Moved("N-00106I.005", kOut1, "0000fffc.Mo1", 6),
                 Moved("N-00206I.005", kOut2, "0000fffc.Mo2", 8)};
  EXPECT_EQ(t.ConsoleAfterReport(), Shown(Lines{"No outbound packets found."} + moved));
  EXPECT_EQ(t.Contents("c/ftp/out1"), "0000fffc.Mo1=zone 1\n");
  EXPECT_EQ(t.Contents("c/ftp/out2"), "0000fffc.Mo2=zone two\n");
  EXPECT_EQ(t.ListWithoutLock("c/db"), "0000fffc.INF KESTRIX.CFG KESTRIX.LOG");
  EXPECT_EQ(t.h.dir.Read(kHistory), "Mo2\r\n");
}

// The history says 9, so the search runs from a to z, wraps to 1 and stops at 5, the only free
// name, which C gets. For N it goes all the way round without finding one and ends in a warning.
// One bundle out and one warning make level 1.
TEST_F(XmailTest, TheNameSearchWrapsAfterZAndEndsWhenTheDayIsFull) {
  Config({FeedSetup{"1:234/5.0", kOut1, true}});
  h.dir.Write(kHistory, "Mo9\r\n");
  std::string before;
  for (const char* x = kExtNum; *x; ++x) {
    if (*x == '5') continue;  // the one name of the day still free
    h.dir.Write(std::string("c/ftp/out1/0000fffc.Mo") + *x, std::string("old ") + *x);
  }
  // Taken before the run, for the comparison after it. The new Mo5 has to be removed first, or the
  // listings would differ by the one bundle that was rightly added.
  before = Contents("c/ftp/out1");
  h.dir.Write("c/queue/C-00106I.005", "crash");
  h.dir.Write("c/queue/N-00106I.005", "normal");

  EXPECT_EQ(h.Run({}), 1);
  Lines lines = {Moved("C-00106I.005", kOut1, "0000fffc.Mo5", 5),
                 "Warning: No free ArcMail name left for 0000fffc.Mo!"};
  EXPECT_EQ(ConsoleAfterReport(), Shown(Lines{"No outbound packets found."} + lines));
  EXPECT_EQ(LogAfterReport(),
            Shown(Lines{"No outbound packets found for."} + lines + Lines{"End"}));
  EXPECT_EQ(h.dir.Read("c/ftp/out1/0000fffc.Mo5"), "crash");
  Remove("c/ftp/out1/0000fffc.Mo5");
  EXPECT_EQ(Contents("c/ftp/out1"), before) << "nothing overwritten";
  EXPECT_EQ(h.dir.List("c/queue"), "N-00106I.005");
  EXPECT_EQ(h.dir.Read(kHistory), "Mo5\r\n") << "the bundle left behind stores nothing";
}

// Like the case before but with no free name from the start. Nothing goes out, so the level is 2
// in spite of the warning, and the history keeps Mo7 because no name was given.
TEST_F(XmailTest, WhenEveryNameOfTheDayIsTakenTheBundleStays) {
  Config();
  h.dir.Write(kHistory, "Mo7\r\n");
  for (const char* x = kExtNum; *x; ++x)
    h.dir.Write(std::string("c/ftp/out1/0000fffc.Mo") + *x, "old");
  h.dir.Write("c/queue/N-00106I.005", "normal");

  EXPECT_EQ(h.Run({}), 2);
  // No bundle was about to be copied, so the stage found nothing to export.
  EXPECT_EQ(ConsoleAfterReport(), Shown({"No outbound packets found.",
                                         "Warning: No free ArcMail name left for 0000fffc.Mo!",
                                         "No outbound X-Mail found."}));
  EXPECT_EQ(h.dir.Read("c/queue/N-00106I.005"), "normal");
  EXPECT_EQ(h.dir.Read(kHistory), "Mo7\r\n");
}

// A queue directory that does not exist is treated like an empty one: the usual text, level 2 and
// no error line.
TEST_F(XmailTest, AMissingQueueDirectoryFindsNothing) {
  Config({FeedSetup{}}, "C:\\DB\\KESTRIX.LOG", "C:\\NOQUEUE");
  h.dir.Write(kHistory, "");
  EXPECT_EQ(h.Run({}), 2);
  EXPECT_EQ(ConsoleAfterReport(),
            Shown({"No outbound packets found.", "No outbound X-Mail found."}));
  EXPECT_EQ(LogAfterReport(),
            Shown({"No outbound packets found for.", "No outbound X-Mail found.", "End"}));
}

// ------------------------------------------------------------ general queue file

// A general queue file with every kind of line, for a feed that takes
// immediate mail but not crash mail.
struct GeneralQueueTree : Tree {
  // The base constructors have made the tree, so this adds only the configuration, the files the
  // queue lines name and the queue file. The feed's flags decide two of the lines below: the crash
  // transfer stays and the immediate one goes.
  GeneralQueueTree() {
    Config({FeedSetup{"1:234/5.0", kOut1, false, true}});
    // A history of another day. No bundle is queued, so a run must leave it as it is.
    h.dir.Write(kHistory, "Tu5\r\n");
    // The files that get exported have different sizes, 40, 20, 25, 32 and 10, so the size in a
    // report tells which file was copied.
    h.dir.Write("c/files/AREAFIX.PKT", std::string(40, 'a'));
    h.dir.Write("c/files/HOLDREQ.PKT", std::string(20, 'h'));
    h.dir.Write("c/files/CRASHREQ.PKT", std::string(25, 'r'));
    h.dir.Write("c/files/FILES.TIC", std::string(32, 't'));
    h.dir.Write("c/files/IMM.ZIP", std::string(10, 'i'));
    h.dir.Write("c/files/HOLD.ZIP", "hold");
    h.dir.Write("c/files/CRASH.ZIP", "crash");
    h.dir.Write("c/files/BLOCK.ZIP", "block");
    h.dir.MakeDir("c/ftp/out1/BLOCKED.ZIP");  // a target that cannot be made
    h.dir.Write(kQueueFile, std::string(kQueue));
  }
  // A line holds flavour, type, source and destination; extra blanks and words after the
  // destination do not matter. The flavour holds back transfers only: "H T" and "C T" stay, while
  // "H R" and "C R" go out. A line whose source is gone leaves the file although its copy is
  // reported as an error.
  static constexpr const char* kQueue =
      "N R C:\\FILES\\AREAFIX.PKT 0000FFFC.PKT\r\n"          // exported
      "H T C:\\FILES\\HOLD.ZIP HOLD.ZIP\r\n"                 // kept: hold
      "N  T   C:\\FILES\\FILES.TIC  FILES.TIC\r\n"           // exported
      "C T C:\\FILES\\CRASH.ZIP CRASH.ZIP\r\n"               // kept: no crash mail
      "N F C:\\FILES\\NODELIST.REQ NODELIST.REQ\r\n"         // kept: not handled
      "\r\n"                                                 // goes
      "H R C:\\FILES\\HOLDREQ.PKT HOLDREQ.PKT and more\r\n"  // exported
      "C R C:\\FILES\\CRASHREQ.PKT CRASHREQ.PKT\r\n"         // exported
      "I T C:\\FILES\\IMM.ZIP IMM.ZIP\r\n"                   // exported
      "N T C:\\FILES\\GONE.ZIP GONE.ZIP\r\n"                 // goes: nothing left to send
      "N T C:\\FILES\\BLOCK.ZIP BLOCKED.ZIP\r\n"             // kept: the copy failed
      "n T C:\\FILES\\HOLD.ZIP LOWER.ZIP\r\n"                // kept: no flavour
      "   \r\n"                                              // goes
      "N R C:\\FILES\\GONE.PKT GONE.PKT\r\n"                 // goes: nothing left to send
      "N\r\n"                                                // kept: no type
      "N T C:\\FILES\\FILES.TIC ..\\DB\\KESTRIX.CFG\r\n";    // kept: refused
  // The seven lines marked as kept above, in their old order and with their bytes unchanged. A
  // line added to kQueue has to be added here too if it stays.
  static constexpr const char* kKept =
      "H T C:\\FILES\\HOLD.ZIP HOLD.ZIP\r\n"
      "C T C:\\FILES\\CRASH.ZIP CRASH.ZIP\r\n"
      "N F C:\\FILES\\NODELIST.REQ NODELIST.REQ\r\n"
      "N T C:\\FILES\\BLOCK.ZIP BLOCKED.ZIP\r\n"
      "n T C:\\FILES\\HOLD.ZIP LOWER.ZIP\r\n"
      "N\r\n"
      "N T C:\\FILES\\FILES.TIC ..\\DB\\KESTRIX.CFG\r\n";

  // The stage's lines; `log` chooses the log's spacing of the transfer lines.
  static Lines Expected(bool log, bool testMode) {
    // Chooses between the two spacings of a transfer's line: ":C:\FILES\IMM.ZIP  Copied, 10b" on
    // the console and ": C:\FILES\IMM.ZIP Copied, 10b" in the log. The error texts below have no
    // such difference and are shared.
    auto transfer = [log](const std::string& source, int size) {
      return log ? "Outbound file trans. : " + source + " Copied, " + std::to_string(size) + "b"
                 : "Outbound file trans. :" + source + "  Copied, " + std::to_string(size) + "b";
    };
    auto request = [testMode](int size) {
      Lines l = {"Outbound AREAFIX Request Pkt : Moved, " + std::to_string(size) + "b"};
      // For requests the test mode line is expected in the log as well as on the console, unlike
      // for bundles, where the log leaves it out. Transfers are reported without it in both.
      return testMode ? Lines{"Test Mode Active!"} + l : l;
    };
    // Follows the order of the queue file. Lines that are held back, blank or without a type or
    // known flavour print nothing, so of the sixteen lines in kQueue nine are reported.
    return Lines{log ? "No outbound packets found for." : "No outbound packets found."} +
           request(40) + Lines{transfer("C:\\FILES\\FILES.TIC", 32)} + request(20) + request(25) +
           Lines{transfer("C:\\FILES\\IMM.ZIP", 10),
                 "Outbound file trans. : Error copying C:\\FILES\\GONE.ZIP",
                 "Outbound file trans. : Error copying C:\\FILES\\BLOCK.ZIP",
                 "Outbound AREAFIX Request Pkt : Move Error",
                 "Warning: Queue item C:\\FILES\\FILES.TIC refused: ..\\DB\\KESTRIX.CFG is not a "
                 "plain file name!"} +
           (log ? Lines{"End"} : Lines{});
  }
};

// The outbound in the form Contents gives. The first request lies under 0000FFFC.PKT, the
// destination its line names and not its source's name. BLOCKED.ZIP is the directory made
// beforehand, still there and so shown with a slash.
const char kGeneralOutbound[] =
    "0000FFFC.PKT=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n"
    "BLOCKED.ZIP/\n"
    "CRASHREQ.PKT=rrrrrrrrrrrrrrrrrrrrrrrrr\n"
    "FILES.TIC=tttttttttttttttttttttttttttttttt\n"
    "HOLDREQ.PKT=hhhhhhhhhhhhhhhhhhhh\n"
    "IMM.ZIP=iiiiiiiiii\n";

class XmailGeneralQueueTest : public ::testing::Test, public GeneralQueueTree {};

// Exports with errors among them are level 1. The first run has to drop exactly the lines that are
// done with and keep the rest unchanged; the second starts from that shorter file, with the
// obstacle removed.
TEST_F(XmailGeneralQueueTest, ExportedLinesLeaveTheFileAndTheRestStaysByteForByte) {
  EXPECT_EQ(h.Run({}), 1);
  EXPECT_EQ(ConsoleAfterReport(), Shown(Expected(false, false)));
  EXPECT_EQ(LogAfterReport(), Shown(Expected(true, false)));
  EXPECT_EQ(h.dir.Read(kQueueFile), kKept);
  EXPECT_EQ(h.dir.List("c/queue"), "Q-00106I.005") << "no temporary file is left";
  EXPECT_EQ(Contents("c/ftp/out1"), kGeneralOutbound);
  // Requests leave the queue; transferred files stay where they are.
  EXPECT_EQ(h.dir.List("c/files"), "BLOCK.ZIP CRASH.ZIP FILES.TIC HOLD.ZIP IMM.ZIP");
  EXPECT_EQ(h.dir.Read(kHistory), "Tu5\r\n") << "no bundle, no new history";

  // The next run finds only what was kept: nothing of it can go, so the
  // file is left as it is.
  std::filesystem::remove(h.dir / "c/ftp/out1/BLOCKED.ZIP");
  h.console.text.clear();
  // With the directory gone BLOCK.ZIP can be copied under its destination name, and its line
  // leaves the file. The refused line gives its warning again, so the level is still 1, and the
  // held lines stay silent.
  EXPECT_EQ(h.Run({}), 1);
  EXPECT_EQ(
      ConsoleAfterReport(),
      Shown({"No outbound packets found.", "Outbound file trans. :C:\\FILES\\BLOCK.ZIP  Copied, 5b",
             "Warning: Queue item C:\\FILES\\FILES.TIC refused: ..\\DB\\KESTRIX.CFG is not "
             "a plain file name!"}));
  std::string kept = kKept;
  const std::string block = "N T C:\\FILES\\BLOCK.ZIP BLOCKED.ZIP\r\n";
  // The expected file is the first run's remainder without that one line; all other bytes stay in
  // place.
  kept.erase(kept.find(block), block.size());
  EXPECT_EQ(h.dir.Read(kQueueFile), kept);
  EXPECT_EQ(h.dir.Read("c/ftp/out1/BLOCKED.ZIP"), "block");
}

// Makes the same copies as a normal run, but the queue file must equal kQueue down to its blank
// lines and the lines whose source is gone. The requests' sources stay too, so the files directory
// still has the eight files it began with.
TEST_F(XmailGeneralQueueTest, TestModeCopiesTheSameAndTouchesNoQueue) {
  EXPECT_EQ(h.Run({"-T"}), 1);
  EXPECT_EQ(ConsoleAfterReport(), Shown(Expected(false, true)));
  EXPECT_EQ(LogAfterReport(), Shown(Expected(true, true)));
  EXPECT_EQ(h.dir.Read(kQueueFile), kQueue);
  EXPECT_EQ(Contents("c/ftp/out1"), kGeneralOutbound);
  EXPECT_EQ(h.dir.List("c/files"),
            "AREAFIX.PKT BLOCK.ZIP CRASH.ZIP CRASHREQ.PKT FILES.TIC HOLD.ZIP HOLDREQ.PKT IMM.ZIP");
}

TEST(XmailGeneralQueue, AFileThatExportsNothingIsLeftAlone) {
  Tree t;
  t.Config();
  t.h.dir.Write(kHistory, "");
  t.h.dir.Write("c/files/HOLD.ZIP", "hold");
  std::string queue =
      "H T C:\\FILES\\HOLD.ZIP HOLD.ZIP\r\nN F C:\\FILES\\X.REQ X.REQ\r\nI T C:\\FILES\\HOLD.ZIP "
      "H.ZIP\r\n";
  t.h.dir.Write(kQueueFile, queue);
  EXPECT_EQ(t.h.Run({}), 2);
  EXPECT_EQ(t.ConsoleAfterReport(), Shown({"No outbound packets found."}))
      << "a general queue file opened is X-Mail found";
  EXPECT_EQ(t.h.dir.Read(kQueueFile), queue);
  // Rewriting goes through a temporary file renamed over the old one, so equal contents alone
  // would not prove that the file was left alone. Counting the renames does.
  EXPECT_EQ(t.h.fs.Calls(FsOp::Rename), 0) << "not rewritten";
  EXPECT_EQ(t.h.dir.List("c/ftp/out1"), "");
}

// Blank lines count as done with, so a file of nothing else is treated like an empty one and
// deleted. With -T it has to stay with its bytes unchanged. Neither is an export, so the level is
// 2 in each case.
TEST(XmailGeneralQueue, AFileWithNoLineLeftIsDeletedOutsideTestMode) {
  struct Case {
    const char* content;
    bool testMode;
  } cases[] = {{"", false}, {"", true}, {"\r\n   \r\n\r\n", false}, {"\r\n   \r\n", true}};
  for (const Case& k : cases) {
    std::string label = "\"" + std::string(k.content) + "\"" + (k.testMode ? " -T" : "");
    Tree t;
    t.Config();
    t.h.dir.Write(kHistory, "");
    t.h.dir.Write(kQueueFile, k.content);
    // Lines serves here as the parameter list, which is the same type, a vector of strings.
    EXPECT_EQ(t.h.Run(k.testMode ? Lines{"-T"} : Lines{}), 2) << label;
    EXPECT_EQ(t.ConsoleAfterReport(), Shown({"No outbound packets found."})) << label;
    EXPECT_EQ(t.h.dir.Read(kQueueFile), k.testMode ? k.content : "<missing>") << label;
  }
}

// A transfer whose name a file the feed has not fetched yet holds waits for
// it, as an AREAFIX request does, rather than replace it unfetched; it goes
// once the feed has fetched that file.
TEST(XmailGeneralQueue, ATransferWaitsForAnUnfetchedFileOfItsName) {
  Tree t;
  t.Config();
  t.h.dir.Write(kHistory, "");
  t.h.dir.Write("c/files/NODELIST.ZIP", "this week's");
  t.h.dir.Write("c/ftp/out1/NODELIST.ZIP", "last week's");
  const std::string line = "N T C:\\FILES\\NODELIST.ZIP NODELIST.ZIP\r\n";
  t.h.dir.Write(kQueueFile, line);
  t.h.Run({});
  EXPECT_NE(t.h.console.text.find("C:\\FTP\\OUT1\\NODELIST.ZIP is not fetched yet; "
                                  "C:\\FILES\\NODELIST.ZIP stays queued for the next run.\n"),
            std::string::npos)
      << t.h.console.text;
  EXPECT_EQ(t.h.dir.Read("c/ftp/out1/NODELIST.ZIP"), "last week's");
  EXPECT_EQ(t.h.dir.Read(kQueueFile), line);
  // Stands for the feed fetching last week's file, which makes the name free.
  std::filesystem::remove(t.h.dir.Path() / "c/ftp/out1/NODELIST.ZIP");
  EXPECT_EQ(t.h.Run({}), 0) << t.h.console.text;
  // The new file goes out under the name that was taken before. Its line was the only one, so the
  // queue file is deleted with it.
  EXPECT_EQ(t.h.dir.Read("c/ftp/out1/NODELIST.ZIP"), "this week's");
  EXPECT_EQ(t.h.dir.Read(kQueueFile), "<missing>");
}

// Each case is a queue file of one line. Backslash, slash, colon, wildcards, a bar, "." and ".."
// on their own are refused, in transfers and in requests. "C:KESTRIX.MSG" has no separator and is
// caught by its colon, while "..A.ZIP" only begins with dots and is a plain name.
TEST(XmailGeneralQueue, DestinationsMustBePlainFileNames) {
  struct Case {
    std::string line;
    std::string warning;  // empty: the line is exported
  } cases[] = {
      {"N T C:\\FILES\\A.ZIP ..\\DB\\KESTRIX.MSG",
       "Warning: Queue item C:\\FILES\\A.ZIP refused: ..\\DB\\KESTRIX.MSG is not a plain file "
       "name!"},
      {"N R C:\\FILES\\A.ZIP C:\\DB\\KESTRIX.MSG",
       "Warning: Queue item C:\\FILES\\A.ZIP refused: C:\\DB\\KESTRIX.MSG is not a plain file "
       "name!"},
      {"N T C:\\FILES\\A.ZIP C:KESTRIX.MSG",
       "Warning: Queue item C:\\FILES\\A.ZIP refused: C:KESTRIX.MSG is not a plain file name!"},
      {"N R C:\\FILES\\A.ZIP SUB/A.ZIP",
       "Warning: Queue item C:\\FILES\\A.ZIP refused: SUB/A.ZIP is not a plain file name!"},
      {"N T C:\\FILES\\A.ZIP \\A.ZIP",
       "Warning: Queue item C:\\FILES\\A.ZIP refused: \\A.ZIP is not a plain file name!"},
      {"N R C:\\FILES\\A.ZIP ..",
       "Warning: Queue item C:\\FILES\\A.ZIP refused: .. is not a plain file name!"},
      {"N T C:\\FILES\\A.ZIP .",
       "Warning: Queue item C:\\FILES\\A.ZIP refused: . is not a plain file name!"},
      // A wildcard names no one file: it would be made under that literal name.
      {"N T C:\\FILES\\A.ZIP *.*",
       "Warning: Queue item C:\\FILES\\A.ZIP refused: *.* is not a plain file name!"},
      {"N R C:\\FILES\\A.ZIP NL?.ZIP",
       "Warning: Queue item C:\\FILES\\A.ZIP refused: NL?.ZIP is not a plain file name!"},
      {"N T C:\\FILES\\A.ZIP A|B.ZIP",
       "Warning: Queue item C:\\FILES\\A.ZIP refused: A|B.ZIP is not a plain file name!"},
      {"N T C:\\FILES\\A.ZIP ..A.ZIP", ""},
      {"N R C:\\FILES\\A.ZIP A", ""},
  };
  for (const Case& k : cases) {
    Tree t;
    t.Config({FeedSetup{"1:234/5.0", "C:\\OUT"}});  // "..\\DB" from here is C:\\DB
    t.h.dir.MakeDir("c/out");
    t.h.dir.Write(kHistory, "");
    t.h.dir.Write("c/files/a.zip", "attach");
    // The file that several of the refused destinations lead to. If one were accepted, "attach"
    // would replace this text.
    t.h.dir.Write("c/db/KESTRIX.MSG", "must stay");
    t.h.dir.Write(kQueueFile, k.line + "\r\n");
    int level = t.h.Run({});
    EXPECT_EQ(t.h.dir.Read("c/db/KESTRIX.MSG"), "must stay") << k.line;
    // Checks the whole directory and not only the one file, so a copy under some other name would
    // show too. The history file is there because the test wrote it.
    EXPECT_EQ(t.ListWithoutLock("c/db"), "0000fffc.INF KESTRIX.CFG KESTRIX.LOG KESTRIX.MSG")
        << k.line;
    // The top of the drive must hold only the directories made for the test, so that no
    // destination has left a file or directory there.
    EXPECT_EQ(t.h.dir.List("c"), "db files ftp netmail out pkt queue") << k.line;
    if (k.warning.empty()) {
      EXPECT_EQ(level, 0) << k.line;
      // The destination is what follows the last blank of the line, "..A.ZIP" or "A". The request
      // and the transfer both have to arrive under exactly that name.
      EXPECT_EQ(t.h.dir.Read("c/out/" + k.line.substr(k.line.rfind(' ') + 1)), "attach") << k.line;
      EXPECT_FALSE(t.h.dir.Exists(kQueueFile)) << k.line;
      continue;
    }
    // A refusal is a warning, but with nothing exported the level is 2, not 1. The line stays, so
    // the sysop meets the same warning in the next run until the queue is put right.
    EXPECT_EQ(level, 2) << k.line;
    EXPECT_EQ(t.ConsoleAfterReport(), Shown({"No outbound packets found.", k.warning})) << k.line;
    EXPECT_EQ(t.LogAfterReport(), Shown({"No outbound packets found for.", k.warning, "End"}))
        << k.line;
    EXPECT_EQ(t.h.dir.List("c/out"), "") << k.line;
    EXPECT_EQ(t.h.dir.Read("c/files/a.zip"), "attach") << k.line;
    EXPECT_EQ(t.h.dir.Read(kQueueFile), k.line + "\r\n") << k.line;
  }
}

// The third case has no source either, so its report ends right after "copying " with a blank. It
// is also the one whose line goes, which leaves the queue file empty and has it deleted.
TEST(XmailGeneralQueue, LinesTooShortToBeAnItemFailToCopy) {
  // Without a destination name there is nothing to refuse: the copy fails
  // with its type's report. The line stays while its source is there.
  struct Case {
    std::string line;
    std::string report;
    bool kept;
  } cases[] = {
      {"N R C:\\FILES\\A.ZIP", "Outbound AREAFIX Request Pkt : Move Error", true},
      {"N T C:\\FILES\\A.ZIP", "Outbound file trans. : Error copying C:\\FILES\\A.ZIP", true},
      {"N T", "Outbound file trans. : Error copying ", false},
  };
  for (const Case& k : cases) {
    Tree t;
    t.Config({FeedSetup{"1:234/5.0", "C:\\OUT"}});
    t.h.dir.MakeDir("c/out");
    t.h.dir.Write(kHistory, "");
    t.h.dir.Write("c/files/a.zip", "attach");
    t.h.dir.Write(kQueueFile, k.line + "\r\n");
    EXPECT_EQ(t.h.Run({}), 2) << k.line;
    EXPECT_EQ(t.ConsoleAfterReport(), Shown({"No outbound packets found.", k.report})) << k.line;
    EXPECT_EQ(t.h.dir.List("c/out"), "") << k.line;
    EXPECT_EQ(t.h.dir.Read(kQueueFile), k.kept ? k.line + "\r\n" : "<missing>") << k.line;
  }
}

// The first queue has only a line that is carried out, so the file would be deleted, and that
// deletion fails. The others also hold an H line that stays, so the file has to be rewritten;
// there either the rename or the writing of the temporary file, whose name begins with a dot,
// fails.
TEST(XmailGeneralQueue, AFileThatCannotBeRewrittenOrDeletedIsAWarningAndStaysAsItWas) {
  // The transfer went out; its line is still in the file that could not be
  // replaced, so the next run sends it again. The sysop must hear of it, in
  // the words of what failed.
  const std::string exported = "N T C:\\FILES\\A.ZIP A.ZIP\r\n";
  const std::string held = exported + "H T C:\\FILES\\A.ZIP H.ZIP\r\n";
  struct Case {
    std::string queue;
    FaultFileSystem::Fault fault;
    std::string warning;
  } cases[] = {
      {exported, FaultFileSystem::Failing(FsOp::Delete, 1, 5, "QUEUE\\Q-00106I.005"),
       "WARNING: Can't delete General Queue File C:\\QUEUE\\Q-00106I.005"},
      {held, FaultFileSystem::Failing(FsOp::Rename, 1, 5, "QUEUE\\Q-00106I.005"),
       "WARNING: Can't rewrite General Queue File C:\\QUEUE\\Q-00106I.005"},
      {held, FaultFileSystem::ShortWrite(1, 1, "QUEUE\\.Q-00106I.005"),
       "WARNING: Can't rewrite General Queue File C:\\QUEUE\\Q-00106I.005"},
  };
  for (const Case& k : cases) {
    Tree t;
    t.Config();
    t.h.dir.Write(kHistory, "");
    t.h.dir.Write("c/files/A.ZIP", "attach");
    t.h.dir.Write(kQueueFile, k.queue);
    t.h.fs.Arm(k.fault);
    EXPECT_EQ(t.h.Run({}), 1) << k.warning;
    // Proves that the fault was met. Without this, a path that no longer matched would let the run
    // pass through without a failure and the reason for a mismatch would be hard to see.
    EXPECT_EQ(t.h.fs.Hits(), 1) << k.warning;
    EXPECT_EQ(t.ConsoleAfterReport(),
              Shown({"No outbound packets found.",
                     "Outbound file trans. :C:\\FILES\\A.ZIP  Copied, 6b", k.warning}));
    EXPECT_EQ(t.LogAfterReport(),
              Shown({"No outbound packets found for.",
                     "Outbound file trans. : C:\\FILES\\A.ZIP Copied, 6b", k.warning, "End"}));
    EXPECT_EQ(t.h.dir.Read(kQueueFile), k.queue) << k.warning;
    // Only the queue file may be listed: after a failed rename or a short write the temporary file
    // must have been cleared away.
    EXPECT_EQ(t.h.dir.List("c/queue"), "Q-00106I.005") << k.warning;
    EXPECT_EQ(t.h.dir.Read("c/ftp/out1/A.ZIP"), "attach") << k.warning;
  }
}

// Bundles are handled before the general queue file of the same feed, so the first feed's bundle
// is out when the run stops. Its history must have been stored by then, or the next run would
// begin again at Mo1.
TEST(XmailGeneralQueue, AFileThatCannotBeOpenedStopsTheRun) {
  Tree t;
  t.Config({FeedSetup{}, FeedSetup{"1:234/6.0", kOut2}});
  t.h.dir.Write(kHistory, "");
  t.h.dir.Write("c/queue/N-00106I.005", "normal");
  // A directory under the queue file's name is there but cannot be opened as a file.
  t.h.dir.MakeDir(kQueueFile);
  EXPECT_EQ(t.h.Run({}), 251);
  std::string moved = Moved("N-00106I.005", kOut1, "0000fffc.Mo1", 6);
  Lines lines = {"Unable to open C:\\QUEUE\\Q-00106I.005!",
                 "Regenerate your D'Bridge outbound Queue!"};
  // The second feed is never reached: no history warnings for it.
  EXPECT_EQ(t.ConsoleAfterReport(), Shown(Lines{"No outbound packets found.", moved, ""} + lines));
  // The console has an empty line before the error that the log does not have. The log ends with
  // the errorlevel in place of "End", since the run was broken off.
  EXPECT_EQ(t.LogAfterReport(), Shown(Lines{"No outbound packets found for.", moved} + lines +
                                      Lines{"Exiting with errorlevel = 251"}));
  EXPECT_EQ(t.h.dir.Read("c/ftp/out1/0000fffc.Mo1"), "normal") << "what went stays gone";
  EXPECT_EQ(t.h.dir.List("c/queue"), "Q-00106I.005");
  EXPECT_EQ(t.h.dir.Read(kHistory), "Mo1\r\n");
}

// ------------------------------------------------------------ the sample system

TEST(XmailSample, ExportsEverythingForBothFeeds) {
  namespace fs = std::filesystem;
  // Two steps up from this source file, then down to the sample. The path is fixed when the test
  // is built, so the sources must still be in that place when it runs.
  fs::path sample = fs::path(__FILE__).parent_path().parent_path() / "examples" / "sample";
  ASSERT_TRUE(fs::exists(sample / "KESTRIX.CFG")) << sample;
  Tree t;
  auto& h = t.h;
  fs::remove_all(h.dir / "c");
  fs::copy(sample, h.dir / "c", fs::copy_options::recursive);
  h.dir.MakeDir("c/FTP/F1/OUT");
  h.dir.MakeDir("c/FTP/F2/OUT");
  h.clock.step = 7;  // packet names come from the clock
  // Reads the files before the run, because exporting takes the packets, the bundle and the
  // request away from their places.
  auto original = [&](const std::string& name) { return h.dir.Read("c/" + name); };
  const std::string pktN = original("pkt/N-00106I.005"), pktC = original("pkt/C-00206Y.02T");
  const std::string attach = original("files/NODEDIFF.Z51"),
                    request = original("files/AREAFIX.PKT");
  const std::string tic = original("files/FILES.TIC"), bundle = original("queue/N-00206Y.02T");

  EXPECT_EQ(h.Run({"-PC:\\"}), 0) << "exported; the first run has no ArcMail history, quietly";

  // Each outbound holds one packet under a made-up name and the rest under
  // the names the queues give.
  std::regex packetName("[0-9]{8}\\.PKT");
  // Puts the first name that looks like a packet into *packet and returns the others, each
  // followed by a blank. A second such name would land among the others and fail the comparison.
  // 0000FFFB.PKT does not match, since the pattern wants eight decimal digits.
  auto split = [&](const std::string& dir, std::string* packet) {
    std::string rest;
    std::istringstream names(h.dir.List(dir));
    std::string n;
    while (names >> n) {
      if (std::regex_match(n, packetName) && packet->empty()) {
        *packet = n;
        continue;
      }
      rest += n + " ";
    }
    return rest;
  };
  std::string p1, p2;
  EXPECT_EQ(split("c/FTP/F1/OUT", &p1), "0000FFFB.PKT FILES.TIC NODEDIFF.Z51 ");
  EXPECT_EQ(split("c/FTP/F2/OUT", &p2), "fff0ff9c.Mo1 ");
  // The names are needed below to read the packets; without one the path would be that of the
  // directory itself.
  ASSERT_FALSE(p1.empty());
  ASSERT_FALSE(p2.empty());
  EXPECT_EQ(h.dir.Read("c/FTP/F1/OUT/" + p1), pktN);
  EXPECT_EQ(h.dir.Read("c/FTP/F1/OUT/NODEDIFF.Z51"), attach);
  EXPECT_EQ(h.dir.Read("c/FTP/F1/OUT/0000FFFB.PKT"), request);
  EXPECT_EQ(h.dir.Read("c/FTP/F1/OUT/FILES.TIC"), tic);
  EXPECT_EQ(h.dir.Read("c/FTP/F2/OUT/" + p2), pktC);
  EXPECT_EQ(h.dir.Read("c/FTP/F2/OUT/fff0ff9c.Mo1"), bundle);

  EXPECT_EQ(h.dir.List("c/queue"), "");
  EXPECT_EQ(h.dir.List("c/pkt"), "");
  // The request has left, but the attached file and the transferred one are still there, as both
  // were only copied.
  EXPECT_EQ(h.dir.List("c/files"), "FILES.TIC NODEDIFF.Z51");
  EXPECT_EQ(h.dir.Read("c/fff0ff9c.INF"), "Mo1\r\n");
  EXPECT_FALSE(h.dir.Exists("c/0000fffc.INF"));

  auto size = [](const std::string& s) { return std::to_string(s.size()) + "b"; };
  // The packet stage covers both feeds before the queue export begins, so the lines are not
  // grouped by feed: packet and attachment for F1, packet for F2, then the queue file of F1 and
  // the bundle of F2. Only the transfer's line depends on where it is written.
  auto queueExport = [&](bool log) {
    return Lines{"Outbound N-Pkt " + p1 + kArrow + "C:\\FTP\\F1\\OUT, " + size(pktN),
                 "Outbound F_Attach: C:\\FILES\\NODEDIFF.Z51 copied to C:\\FTP\\F1\\OUT, " +
                     size(attach),
                 "Outbound C-Pkt " + p2 + kArrow + "C:\\FTP\\F2\\OUT, " + size(pktC)} +
           Lines{"Outbound AREAFIX Request Pkt : Moved, " + size(request),
                 (log ? "Outbound file trans. : C:\\FILES\\FILES.TIC Copied, "
                      : "Outbound file trans. :C:\\FILES\\FILES.TIC  Copied, ") +
                     size(tic)} +
           Lines{Moved("N-00206Y.02T", "C:\\FTP\\F2\\OUT", "fff0ff9c.Mo1", bundle.size())};
  };
  EXPECT_EQ(t.ConsoleAfterReport(), Shown(queueExport(false)));
  EXPECT_EQ(t.LogAfterReport("c/KESTRIX.LOG"), Shown(queueExport(true) + Lines{"End"}));
}

// A request or transfer whose file cannot be copied leaves the queue only
// when the file is gone for good: its directory is there and the file is
// not. A share that is not mounted, or a drive that is not mapped, keeps
// the line for the run after it comes back.
TEST(XmailGeneralQueue, ALineGoesOnlyWhenItsFileIsGoneForGood) {
  // Each case is a queue file of one line whose source cannot be read. C:\FILES exists and is
  // empty, so its files are gone for good; C:\SHARE is not there and drive Q: is not mapped, so
  // nothing can be said about theirs.
  struct Case {
    const char* line;
    bool kept;
  } cases[] = {
      {"N R C:\\FILES\\GONE.PKT GONE.PKT", false}, {"N T C:\\FILES\\GONE.ZIP GONE.ZIP", false},
      {"N R C:\\SHARE\\A.PKT A.PKT", true},        {"N T C:\\SHARE\\A.ZIP A.ZIP", true},
      {"N T Q:\\FILES\\A.ZIP A.ZIP", true},
  };
  for (const Case& c : cases) {
    Tree t;
    t.Config();
    t.h.dir.MakeDir("c/files");
    t.h.dir.Write(kQueueFile, std::string(c.line) + "\r\n");
    // Level 2 in each case, whether or not the line leaves the file: dropping a line is no export.
    EXPECT_EQ(t.h.Run({}), 2) << c.line << "\n" << t.h.console.text;
    EXPECT_EQ(t.h.dir.Read(kQueueFile), c.kept ? std::string(c.line) + "\r\n" : "<missing>")
        << c.line;
    EXPECT_EQ(t.h.dir.List("c/ftp/out1"), "") << c.line;
  }
}

}  // namespace
}  // namespace kestrix
