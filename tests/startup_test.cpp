// Whole runs on a scratch tree with a standing clock: configuration, activity
// log and start-up report, compared byte for byte on the console and in the
// log file. The export stages find nothing to do in these trees.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "fidonet/arc_name.h"
#include "kestrix/run.h"
#include "support/harness.h"

namespace kestrix {
namespace {

using testing::Banner;
using testing::FsOp;
using testing::RunHarness;

using Lines = std::vector<std::string>;

// The same moment as kApril6 below, as the log prints it: month, day, two-digit year. The two must
// change together, or every comparison of a log fails.
constexpr char kStamp[] = "04/06/96 21:04:00";
// Year, month, day, weekday, hour, minute, second: the third 6 counted from the month's 4 onwards
// is not a repeat of the day but the weekday, Saturday, on a scale where Monday is 1.
const host::DateTime kApril6 = {1996, 4, 6, 6, 21, 4, 0, 0};

// ------------------------------------------------------------ fixtures

// A configuration file's text: the lines with CR LF ends.
std::string Config(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The left side is taken by value and extended, so the caller's list stays as it was. A braced
// list cannot be an operand, which is why callers spell out Lines{...}.
Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The system's own settings; an empty log name gives a bare LOGFILE line.
Lines OwnLines(const std::string& logFile = "C:\\LOG\\KESTRIX.LOG") {
  // FTPIN has to stay last: AConfigurationErrorLeavesTheLogUnopened takes it off with pop_back.
  // The other tests compare reports whose rows follow from these values.
  return {"SYSOP John Smith",     "NODE 1:234/500.0",
          "NETDIR C:\\NETMAIL",   "PKTDIR C:\\DB\\PKT",
          "QUEDIR C:\\DB\\QUEUE", logFile.empty() ? "LOGFILE" : "LOGFILE " + logFile,
          "FTPIN C:\\FTP\\IN"};
}

Lines FeedBlock(const std::string& address, const std::string& out) {
  // The block names no FTPIN of its own, so a feed made this way depends on the one in OwnLines.
  return {"BEGIN", "FTPFEED " + address, "FTPOUT " + out, "END"};
}

// One feed, 1:234/5.0, whose queue base name is 00106I.005.
std::string BasicConfig(const std::string& logFile = "C:\\LOG\\KESTRIX.LOG") {
  return Config(OwnLines(logFile) + FeedBlock("1:234/5.0", "C:\\FTP\\OUT"));
}

// ------------------------------------------------------------ expected bytes

// Console lines, each ended by "\n".
std::string Shown(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// What every run shows before the configuration's own messages.
std::string ConsoleStart() {
  // The last, empty line belongs to the start; messages about the configuration come after it and
  // before the report.
  return Banner() + Shown({"", "Obtaining configuration information ...", ""});
}

// Log lines: stamp, two blanks, text, CR LF.
std::string Logged(const std::string& stamp, const Lines& lines) {
  std::string text;
  // An empty text would still get its stamp and blanks, so a truly empty log line cannot be made
  // here; LogHeader adds its own by hand.
  for (const std::string& line : lines) text += stamp + "  " + line + "\r\n";
  return text;
}

// The four lines a new log file starts with.
std::string LogHeader(const std::string& stamp) {
  // The rule is 37 bytes of 0xC4, compared as raw bytes. The fourth line carries no stamp, so it
  // is a bare CR LF appended outside Logged.
  const std::string rule(37, '\xC4');
  return Logged(stamp, {rule, "KESTRIX v" + std::string(Version) + " system log file", rule}) +
         "\r\n";
}

// Opens the report of every run in the log, the first as well as an appended one, and never shows
// among the console's rows when the log is a file.
const std::string kRunSeparator(55, '*');
// Shared by both reports, but switched separately: -D brings it to the console and -V to the log.
const std::string kQueueNameLine = "D'Bridge outbound queue name...: 00106I.005";

// The start-up report of BasicConfig up to row 12, on each side.
Lines BasicConsoleReport(bool queueName) {
  // Seven rows of own settings, then the feed's. FeedSlotNumbersTakeTwoCharacters keeps exactly
  // the first seven, so a row added or removed here changes the count there.
  Lines lines = {"Operating as node..............: 1:234/500.0",
                 "System Operator................: John Smith",
                 "Log file.......................: C:\\LOG\\KESTRIX.LOG",
                 "Network mail path..............: C:\\NETMAIL",
                 "D'Bridge Packet path...........: C:\\DB\\PKT",
                 "D'Bridge outbound queue path...: C:\\DB\\QUEUE",
                 "FTP inbound path...............: C:\\FTP\\IN",
                 "FTP Feed address # 1 ..........: 1:234/5.0",
                 "FTP outbound path..............: C:\\FTP\\OUT"};
  // The queue name belongs to the feed, so it follows the feed's outbound path and comes before
  // the blank line that closes the console report.
  if (queueName) lines.push_back(kQueueNameLine);
  lines.push_back("");
  return lines;
}

Lines BasicLogReport(bool queueName) {
  // Unlike the console, the log begins with the separator and "Begin", has no "Log file" row and
  // no closing blank line. That makes eight lines ahead of the first feed, the count
  // FeedSlotNumbersTakeTwoCharacters relies on.
  Lines lines = {kRunSeparator,
                 "Begin",
                 "Operating as node..............: 1:234/500.0",
                 "System Operator................: John Smith",
                 "Network mail path..............: C:\\NETMAIL",
                 "D'Bridge Packet path...........: C:\\DB\\PKT",
                 "D'Bridge outbound queue path...: C:\\DB\\QUEUE",
                 "FTP inbound path...............: C:\\FTP\\IN",
                 "FTP Feed address # 1 ..........: 1:234/5.0",
                 "FTP outbound path..............: C:\\FTP\\OUT"};
  if (queueName) lines.push_back(kQueueNameLine);
  return lines;
}

// How a run in which nothing is queued ends, after the report.
const char kNothingShown[] = "No outbound packets found.\nNo outbound X-Mail found.\n";
// The wording is not the console's: the first line ends in "found for." here and in "found."
// there, and "End" goes to the log alone. The comparison is byte for byte, so the two cannot share
// one list.
const Lines kNothingLogged = {"No outbound packets found for.", "No outbound X-Mail found.", "End"};

// These trees are about the start-up report: every feed of every
// configuration in them gets an empty ArcMail history, so that the queue
// export stage has no warning to give about a missing one.
void QuietHistories(RunHarness& r) {
  namespace fs = std::filesystem;
  // The groups take net and node; zone and point are passed over, as the history's name does not
  // use them. Only the first match in a file counts, whether it is a NODE or an ADDRESS line.
  const std::regex own("(?:NODE|ADDRESS) +[0-9]+:([0-9]+)/([0-9]+)", std::regex::icase);
  const std::regex feed("FTPFEED +[0-9]+:([0-9]+)/([0-9]+)", std::regex::icase);
  // The two places where these tests keep a configuration: KESTRIX.CFG in c/db and FULL.CFG in c.
  for (const char* dir : {"c", "c/db"}) {
    // directory_iterator throws on a directory that does not exist, so a tree without one of the
    // two has to be skipped first.
    if (!r.dir.Exists(dir)) continue;
    for (const auto& entry : fs::directory_iterator(r.dir.Path() / dir)) {
      std::string name = entry.path().filename().string();
      // The length is tested first because size() - 4 would wrap round on a shorter name and
      // substr would throw. The filter also passes over the .INF files that this loop itself adds
      // to the directory it is walking, should the iterator come across them.
      if (name.size() < 4 ||
          (name.substr(name.size() - 4) != ".CFG" && name.substr(name.size() - 4) != ".cfg"))
        continue;
      // Kept in a variable because the match results and the regex iterators point into this
      // string and are used until the end of the loop body.
      std::string text = testing::ReadHostFile(entry.path().string());
      std::smatch m;
      // Stay 0/0 when the file gives no own address; the names are then worked out from that.
      std::uint16_t net = 0, node = 0;
      if (std::regex_search(text, m, own)) {
        net = static_cast<std::uint16_t>(std::stoi(m[1]));
        node = static_cast<std::uint16_t>(std::stoi(m[2]));
      }
      for (auto it = std::sregex_iterator(text.begin(), text.end(), feed);
           it != std::sregex_iterator(); ++it) {
        // ArcMail names are built from the differences between own and feed address, net then
        // node, as 16-bit hex. In the paths test the own 234/1 and the feed 234/5 give 0 and -4,
        // hence 0000fffc.
        ArchiveName a{net, node, static_cast<std::uint16_t>(std::stoi((*it)[1])),
                      static_cast<std::uint16_t>(std::stoi((*it)[2]))};
        // Written to both places that exist, so the helper need not know which directory the run's
        // arguments will choose.
        for (const char* home : {"c", "c/db"})
          if (r.dir.Exists(home)) r.dir.Write(std::string(home) + "/" + ArcName(a) + ".INF", "");
      }
    }
  }
}

// Runs the program on a tree with quiet histories.
int QuietRun(RunHarness& r, const std::vector<std::string>& args) {
  // The histories are derived from the .CFG files on disk, so a test must write its configuration
  // before calling this; files written afterwards get none. They must also be there before the run
  // looks for them.
  QuietHistories(r);
  return r.Run(args);
}

const std::string kNoMessagesShown =
    std::string("Network mail directory contains: 0 messages\n") + kNothingShown;
// Built at start-up from kNothingLogged, so it has to stay below it: objects in one source file
// are initialised in the order of their definitions.
const Lines kNoMessagesLogged =
    Lines{"Network mail directory contains: 0 messages"} + kNothingLogged;

// A run with BasicConfig and an empty netmail directory, in both forms.
std::string BasicConsole(bool queueName = false) {
  return ConsoleStart() + Shown(BasicConsoleReport(queueName)) + kNoMessagesShown;
}
Lines BasicLog(bool queueName = false) {
  return BasicLogReport(queueName) + kNoMessagesLogged;
}

// ------------------------------------------------------------ the tests

class StartupRun : public ::testing::Test {
 protected:
  // Both directories are needed for an ordinary run: a log in a missing directory ends it with
  // level 3, and a missing netmail directory stops it as well. No configuration is written here;
  // that is left to each test.
  StartupRun() {
    h.clock.now = kApril6;
    h.dir.MakeDir("c/log");
    h.dir.MakeDir("c/netmail");
  }

  std::string LogFile() const { return h.dir.Read("c/log/KESTRIX.LOG"); }

  RunHarness h;
};

// c/log exists but is empty, so the run has to create the file, and the header comes once, ahead
// of the run's own separator.
TEST_F(StartupRun, FirstRunCreatesTheLogWithItsHeader) {
  h.dir.Write("c/db/KESTRIX.CFG", BasicConfig());
  EXPECT_EQ(QuietRun(h, {}), 2);  // nothing exported
  EXPECT_EQ(h.console.text, BasicConsole());
  EXPECT_EQ(LogFile(), LogHeader(kStamp) + Logged(kStamp, BasicLog()));
}

TEST_F(StartupRun, SecondRunAppendsWithoutAHeader) {
  h.dir.Write("c/db/KESTRIX.CFG", BasicConfig());
  // An assertion that stops the test, since the second run is only meaningful on top of the log
  // the first one left.
  ASSERT_EQ(QuietRun(h, {}), 2);
  // The harness keeps adding to this text, so without clearing it the second comparison would see
  // both runs.
  h.console.text.clear();
  // A Thursday in another century with one-digit values throughout, so the new stamp shows the
  // padding and the two-digit year: 03/05/26 09:05:09. The first run's lines must keep their old
  // stamp.
  h.clock.now = {2026, 3, 5, 4, 9, 5, 9, 0};
  EXPECT_EQ(QuietRun(h, {}), 2);
  EXPECT_EQ(h.console.text, BasicConsole());
  EXPECT_EQ(LogFile(), LogHeader(kStamp) + Logged(kStamp, BasicLog()) +
                           Logged("03/05/26 09:05:09", BasicLog()));
}

// The mark is looked for in the last 128 bytes only, and the first one found there ends the file.
// A mark followed by 127 bytes is just inside and is cut with all behind it; followed by 128 it is
// outside and everything stays. In the last case the mark before the 200 bytes is out of reach, so
// the cut falls at the first of the two near the end.
TEST_F(StartupRun, AnEndOfFileMarkInTheLastBytesIsCutAway) {
  const std::string old = "01/01/96 00:00:00  an earlier run\r\n";
  struct Case {
    const char* what;
    std::string before, kept;
  } cases[] = {
      {"mark at the end", old + "\x1A", old},
      {"mark with bytes after it", old + "\x1A\x1A" + "junk\r\n", old},
      {"mark 128 bytes from the end", old + "\x1A" + std::string(127, 'x'), old},
      {"mark 129 bytes from the end", old + "\x1A" + std::string(128, 'x'),
       old + "\x1A" + std::string(128, 'x')},
      {"first mark of the last 128 bytes", old + "\x1A" + std::string(200, 'x') + "\x1A\x1A" + "z",
       old + "\x1A" + std::string(200, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunHarness r;
    r.clock.now = kApril6;
    r.dir.MakeDir("c/netmail");
    r.dir.Write("c/db/KESTRIX.CFG", BasicConfig());
    r.dir.Write("c/log/KESTRIX.LOG", c.before);
    EXPECT_EQ(QuietRun(r, {}), 2);
    // No header is expected: the log already existed, and the new lines follow directly on what
    // was kept.
    EXPECT_EQ(r.dir.Read("c/log/KESTRIX.LOG"), c.kept + Logged(kStamp, BasicLog()));
  }
}

// One run over the finer points of reading a configuration. The system operator's name keeps the
// blanks between its first two words and loses the third; keywords may be in mixed case; a comment
// may follow a keyword. A closing backslash is dropped from the FTP paths but stays on PKTDIR, as
// the report shows. Only the third feed lacks a point, so the message about assuming 0 appears
// once.
TEST_F(StartupRun, EveryKeywordAndThreeFeeds) {
  h.dir.Write("c/FULL.CFG", Config({
                                "; KESTRIX set-up for the test system",
                                "SYSOP  Alice   Brown  Jr",
                                "NetDir C:\\NETMAIL",
                                "PKTDIR C:\\DB\\PKT\\",
                                "QUEDIR C:\\DB\\QUEUE",
                                "LOGFILE C:\\LOG\\KESTRIX.LOG",
                                "FTPIN C:\\FTP\\INBOUND\\",
                                "",
                                "BEGIN   ; crash and immediate mail go too",
                                "  FTPFEED 1:234/5.0",
                                "  FTPOUT C:\\FTP\\OUT\\A\\",
                                "  SEND_CRASH",
                                "  SEND_IMM",
                                "END",
                                // Read after the first feed, so only the later feeds get
                                // queue names of the point form.
                                "ADDRESS 2:250/100.7",
                                "BEGIN",
                                "  FTPFEED 2:250/100.3 ",
                                "  FTPOUT C:\\FTP\\OUT\\B",
                                "  FTPIN C:\\FTP\\IN\\B\\",
                                "END",
                                "BEGIN",
                                "  FTPFEED 1:1295/1296",
                                "  FTPOUT C:\\FTP\\OUT\\C",
                                "END",
                            }));
  // As text, 12.MSG would come before 2.MSG; the range "2 to 12" therefore depends on comparing
  // numbers.
  for (const char* name : {"2.MSG", "7.MSG", "12.MSG"})
    h.dir.Write(std::string("c/netmail/") + name, "");

  // The arguments in small letters lead to C:\FULL.CFG instead of the usual file. -D and -V are
  // given together so that the queue names appear on both sides and one list can serve for console
  // and log.
  EXPECT_EQ(QuietRun(h, {"-pc:\\", "-cfull.cfg", "-D", "-V"}), 2);

  // Own address and queue names depend on the order of reading. The first feed is read before any
  // ADDRESS and gets 00106I.005; once 2:250/100.7 is known, the other two are named after their
  // points, 3 and 0. The inbound row appears under the second feed alone, the one block with its
  // own FTPIN.
  const Lines report = {"Operating as node..............: 2:250/100.7",
                        "System Operator................: Alice   Brown",
                        "Log file.......................: C:\\LOG\\KESTRIX.LOG",
                        "Network mail path..............: C:\\NETMAIL",
                        "D'Bridge Packet path...........: C:\\DB\\PKT\\",
                        "D'Bridge outbound queue path...: C:\\DB\\QUEUE",
                        "FTP inbound path...............: C:\\FTP\\INBOUND",
                        "FTP Feed address # 1 ..........: 1:234/5.0",
                        "FTP outbound path..............: C:\\FTP\\OUT\\A",
                        "D'Bridge outbound queue name...: 00106I.005",
                        "Messages marked CRASH will be sent.",
                        "Messages marked IMMediate will be sent.",
                        "FTP Feed address # 2 ..........: 2:250/100.3",
                        "FTP outbound path..............: C:\\FTP\\OUT\\B",
                        "FTP inbound path...............: C:\\FTP\\IN\\B",
                        "D'Bridge outbound queue name...: POINT.003",
                        "FTP Feed address # 3 ..........: 1:1295/1296.0",
                        "FTP outbound path..............: C:\\FTP\\OUT\\C",
                        "D'Bridge outbound queue name...: POINT.000"};
  EXPECT_EQ(h.console.text,
            ConsoleStart() +
                Shown({"Full 4D FidoNet FTP Feed Address not supplied! Assuming Point = 0."}) +
                Shown(report) +
                Shown({"", "Network mail directory contains: 3 messages numbered 2 to 12.", ""}) +
                kNothingShown);

  // The log's version of the same report: separator and "Begin" in front, the "Log file" row left
  // out, and the message range on a line of its own where the console continues the count line.
  // The message about the missing point is not expected in the log.
  Lines logged = {kRunSeparator, "Begin"};
  for (const std::string& line : report)
    if (line.rfind("Log file", 0) != 0) logged.push_back(line);
  logged = logged + Lines{"Network mail directory contains: 3 messages", "  numbered 2 to 12."} +
           kNothingLogged;
  EXPECT_EQ(LogFile(), LogHeader(kStamp) + Logged(kStamp, logged));
}

// The rows pair the options with the side they affect, one at a time and then together. The last
// row also shows that a slash, small letters and the reverse order work the same.
TEST_F(StartupRun, QueueNameLineFollowsDebugOnTheConsoleAndVerboseInTheLog) {
  struct Case {
    std::vector<std::string> args;
    bool console, log;
  } cases[] = {
      {{}, false, false},         {{"-D"}, true, false},
      {{"-V"}, false, true},      {{"-DV"}, true, false},  // the V is only the D option's argument
      {{"/v", "/d"}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunHarness r;
    r.clock.now = kApril6;
    r.dir.MakeDir("c/netmail");
    r.dir.MakeDir("c/log");
    r.dir.Write("c/db/KESTRIX.CFG", BasicConfig());
    EXPECT_EQ(QuietRun(r, c.args), 2);
    EXPECT_EQ(r.console.text, BasicConsole(c.console));
    EXPECT_EQ(r.dir.Read("c/log/KESTRIX.LOG"), LogHeader(kStamp) + Logged(kStamp, BasicLog(c.log)));
  }
}

// Two things are checked: what counts as a message and when a range is given. Numbers up to 32767
// count, so 40000.MSG does not, nor do names with letters or another extension; a directory called
// 30.MSG does. 0005.MSG and 5.MSG are two messages with the range 5 to 5, while 0.MSG alone is
// counted but has no range.
TEST_F(StartupRun, NetmailCountAndRange) {
  struct Case {
    const char* what;
    // A missing netmail directory stops the run: see the packets' tests.
    std::optional<Lines> entries;  // "/" ends a directory
    // With a range the console puts count and numbers on one line and adds an empty one; without a
    // range there is neither. The log uses a second line for the range.
    std::string shown;
    Lines logged;
  } cases[] = {
      {"empty",
       Lines{},
       "Network mail directory contains: 0 messages\n",
       {"Network mail directory contains: 0 messages"}},
      {"three",
       Lines{"2.MSG", "7.MSG", "12.MSG"},
       "Network mail directory contains: 3 messages numbered 2 to 12.\n\n",
       {"Network mail directory contains: 3 messages", "  numbered 2 to 12."}},
      {"only message 0 gives no range",
       Lines{"0.MSG"},
       "Network mail directory contains: 1 messages\n",
       {"Network mail directory contains: 1 messages"}},
      {"highest number",
       Lines{"32767.MSG"},
       "Network mail directory contains: 1 messages numbered 32767 to 32767.\n\n",
       {"Network mail directory contains: 1 messages", "  numbered 32767 to 32767."}},
      {"leading zeros",
       Lines{"0005.MSG", "5.MSG"},
       "Network mail directory contains: 2 messages numbered 5 to 5.\n\n",
       {"Network mail directory contains: 2 messages", "  numbered 5 to 5."}},
      {"names that are no message numbers",
       Lines{"2.MSG", "12.MSG", "1A.MSG", "READ.MSG", "40000.MSG", "7.TXT"},
       "Network mail directory contains: 2 messages numbered 2 to 12.\n\n",
       {"Network mail directory contains: 2 messages", "  numbered 2 to 12."}},
      {"small letters and a directory",
       Lines{"9.msg", "30.MSG/"},
       "Network mail directory contains: 2 messages numbered 9 to 30.\n\n",
       {"Network mail directory contains: 2 messages", "  numbered 9 to 30."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunHarness r;
    r.clock.now = kApril6;
    r.dir.MakeDir("c/log");
    r.dir.Write("c/db/KESTRIX.CFG", BasicConfig());
    if (c.entries) {
      r.dir.MakeDir("c/netmail");
      for (const std::string& e : *c.entries) {
        // The closing slash only marks the kind of entry and is taken off before the directory is
        // made. back() needs at least one character, so an entry must not be empty.
        if (e.back() == '/')
          r.dir.MakeDir("c/netmail/" + e.substr(0, e.size() - 1));
        else
          r.dir.Write("c/netmail/" + e, "");
      }
    }
    EXPECT_EQ(QuietRun(r, {}), 2);
    EXPECT_EQ(r.console.text,
              ConsoleStart() + Shown(BasicConsoleReport(false)) + c.shown + kNothingShown);
    EXPECT_EQ(
        r.dir.Read("c/log/KESTRIX.LOG"),
        LogHeader(kStamp) + Logged(kStamp, BasicLogReport(false) + c.logged + kNothingLogged));
  }
}

TEST_F(StartupRun, FeedSlotNumbersTakeTwoCharacters) {
  struct Case {
    int listed;      // feeds 1 to listed are reported
    bool gapBehind;  // then a block that defines no feed, then one more feed
  } cases[] = {{11, true}, {50, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listed);
    RunHarness r;
    r.clock.now = kApril6;
    r.dir.MakeDir("c/log");
    r.dir.MakeDir("c/netmail");

    Lines config = OwnLines();
    Lines shown = BasicConsoleReport(false);
    // Drops the feed's rows and the closing blank line, which is put back once all feeds are
    // listed.
    shown.resize(7);  // the own settings
    Lines logged = BasicLogReport(false);
    // One more than on the console: the log has the separator and "Begin" but no "Log file" row.
    logged.resize(8);
    for (int i = 1; i <= c.listed; ++i) {
      std::string n = std::to_string(i);
      config = config + FeedBlock("1:100/" + n + ".0", "C:\\FTP\\F" + n);
      // The number is padded to two characters after the "#", so 9 gives "# 9" and 10 gives "#10"
      // and the rows keep their length.
      std::string slot = (i < 10 ? " " : "") + n;
      for (Lines* side : {&shown, &logged}) {
        side->push_back("FTP Feed address #" + slot + " ..........: 1:100/" + n + ".0");
        side->push_back("FTP outbound path..............: C:\\FTP\\F" + n);
      }
    }
    // The block with nothing but an FTPIN defines no feed and ends the list: 1:100/99.0 behind it
    // is in the configuration, but neither report is expected to show it.
    if (c.gapBehind) {
      config = config + Lines{"BEGIN", "FTPIN C:\\FTP\\IN\\GAP", "END"} +
               FeedBlock("1:100/99.0", "C:\\FTP\\LATE");
    }
    r.dir.Write("c/db/KESTRIX.CFG", Config(config));
    shown.push_back("");

    EXPECT_EQ(QuietRun(r, {}), 2);
    EXPECT_EQ(r.console.text, ConsoleStart() + Shown(shown) + kNoMessagesShown);
    EXPECT_EQ(r.dir.Read("c/log/KESTRIX.LOG"),
              LogHeader(kStamp) + Logged(kStamp, logged + kNoMessagesLogged));
    // The same, spelt out where one digit becomes two.
    EXPECT_NE(r.console.text.find("\nFTP Feed address # 9 ..........: 1:100/9.0\n"
                                  "FTP outbound path..............: C:\\FTP\\F9\n"
                                  "FTP Feed address #10 ..........: 1:100/10.0\n"),
              std::string::npos);
  }
}

TEST_F(StartupRun, ALogInAMissingDirectoryEndsTheRunBeforeTheNetmailScan) {
  h.dir.Write("c/db/KESTRIX.CFG", BasicConfig("C:\\NODIR\\KESTRIX.LOG"));
  // Run and not QuietRun, because the histories would be written into c, whose listing is compared
  // below.
  EXPECT_EQ(h.Run({}), 3);
  EXPECT_EQ(h.console.text,
            ConsoleStart() + "Runtime error 003 at create C:\\NODIR\\KESTRIX.LOG.\n");
  // The count of searches shows the order of the stages: the log is created first, and its failure
  // stops the run before the netmail directory is read.
  EXPECT_EQ(h.fs.Calls(FsOp::Find), 0) << "the netmail directory was scanned";
  // The missing directory must not have been created on the way.
  EXPECT_EQ(h.dir.List("c"), "db log netmail");
}

// Moves the log file away, as log rotation does, at the first reading of the
// clock after a given text has reached it: the next line's stamp is read
// just before the log is opened for that line.
class RotatingClock : public host::Clock {
 public:
  RotatingClock(std::string path, std::string after)
      : path_(std::move(path)), after_(std::move(after)) {}
  host::DateTime Now() override {
    // The flag is tested first, so the file is moved once at most and is no longer read after
    // that. The test itself runs on every reading of the clock, which is how it notices the
    // awaited text as soon as it is in the file.
    if (!rotated && testing::ReadHostFile(path_).find(after_) != std::string::npos) {
      std::filesystem::rename(path_, path_ + ".1");
      rotated = true;
    }
    // The time stands still, so lines before and after the move carry the same stamp and can be
    // compared with one prefix.
    return kApril6;
  }
  void Sleep(int) override {}
  // Open to the test, which has to know that the move really took place.
  bool rotated = false;

 private:
  std::string path_, after_;
};

TEST_F(StartupRun, ALogMovedAwayDuringTheRunStartsAgainWithItsHeaderAndLosesNoLine) {
  h.dir.Write("c/db/KESTRIX.CFG", BasicConfig());
  // The awaited text is in the first row after "Begin". The move therefore happens while the stamp
  // for "System Operator" is being read, and that line is the first to find no log.
  RotatingClock clock(h.dir / "c/log/KESTRIX.LOG", "Operating as node");
  // The harness's own Run would use its standing clock, so the host is put together here from the
  // harness's parts and the rotating clock.
  host::Host host{h.fs, h.console, clock, h.programPath};

  EXPECT_EQ(RunKestrix({}, host), 2);  // nothing to export
  // Without the move the remaining checks would say nothing about rotation, so the test stops
  // here.
  ASSERT_TRUE(clock.rotated);
  // Histories were not laid out for this run, so the console is not compared as a whole; only a
  // runtime error is ruled out.
  EXPECT_EQ(h.console.text.find("Runtime error"), std::string::npos) << h.console.text;
  EXPECT_EQ(h.dir.List("c/log"), "KESTRIX.LOG KESTRIX.LOG.1");

  const std::string old = h.dir.Read("c/log/KESTRIX.LOG.1");
  const std::string now = h.dir.Read("c/log/KESTRIX.LOG");
  const std::string s = std::string(kStamp) + "  ";
  const std::string rule(37, '\xC4');
  const std::string header = s + rule + "\r\n" + s + "KESTRIX v" + std::string(Version) +
                             " system log file\r\n" + s + rule + "\r\n\r\n";
  // The old file ends with the line before the move, the new one starts with
  // the header and the line after it, and the run's lines are all there once.
  const std::string last = s + "Operating as node..............: 1:234/500.0\r\n";
  // Guards the subtraction in the next line, which would wrap round if the file were shorter than
  // the expected line.
  ASSERT_GE(old.size(), last.size());
  EXPECT_EQ(old.substr(old.size() - last.size()), last);
  // 15 is the length of "System Operator"; the piece compared is the header, one stamp with its
  // blanks, and those words.
  EXPECT_EQ(now.substr(0, header.size() + s.size() + 15), header + s + "System Operator");
  // Together with the next check this shows that the rows on either side of the move were not
  // written to both files.
  EXPECT_EQ(now.find("Operating as node"), std::string::npos);
  EXPECT_EQ(old.find("System Operator"), std::string::npos);
  const std::string end = s + "End\r\n";
  ASSERT_GE(now.size(), end.size());
  EXPECT_EQ(now.substr(now.size() - end.size()), end);
}

TEST_F(StartupRun, AnEmptyLogFileNameWritesStampedLinesToStandardOutput) {
  h.dir.Write("c/db/KESTRIX.CFG", BasicConfig(""));
  for (const char* name : {"2.MSG", "7.MSG", "12.MSG"})
    h.dir.Write(std::string("c/netmail/") + name, "");
  EXPECT_EQ(QuietRun(h, {}), 2);

  // Stamps are put on by hand because these lines end in "\n" like the console's own, where Logged
  // would give CR LF. For a setting the stamped log line comes first and the console's row after
  // it; the "Log file" row has no stamped partner and shows an empty name.
  const std::string s = std::string(kStamp) + "  ";
  // The log lines land between the console's own, even inside the unfinished
  // console line of the message count.
  EXPECT_EQ(h.console.text,
            ConsoleStart() + Shown({
                                 s + kRunSeparator,
                                 s + "Begin",
                                 s + "Operating as node..............: 1:234/500.0",
                                 "Operating as node..............: 1:234/500.0",
                                 s + "System Operator................: John Smith",
                                 "System Operator................: John Smith",
                                 "Log file.......................: ",
                                 s + "Network mail path..............: C:\\NETMAIL",
                                 "Network mail path..............: C:\\NETMAIL",
                                 s + "D'Bridge Packet path...........: C:\\DB\\PKT",
                                 "D'Bridge Packet path...........: C:\\DB\\PKT",
                                 s + "D'Bridge outbound queue path...: C:\\DB\\QUEUE",
                                 "D'Bridge outbound queue path...: C:\\DB\\QUEUE",
                                 s + "FTP inbound path...............: C:\\FTP\\IN",
                                 "FTP inbound path...............: C:\\FTP\\IN",
                                 s + "FTP Feed address # 1 ..........: 1:234/5.0",
                                 "FTP Feed address # 1 ..........: 1:234/5.0",
                                 s + "FTP outbound path..............: C:\\FTP\\OUT",
                                 "FTP outbound path..............: C:\\FTP\\OUT",
                                 "",
                                 "Network mail directory contains: 3 messages" + s +
                                     "Network mail directory contains: 3 messages",
                                 " numbered 2 to 12.",
                                 "",
                                 s + "  numbered 2 to 12.",
                                 s + "No outbound packets found for.",
                                 "No outbound packets found.",
                                 s + "No outbound X-Mail found.",
                                 "No outbound X-Mail found.",
                                 s + "End",
                             }));
  // With no name given, nothing may be left in the log directory either.
  EXPECT_EQ(h.dir.List("c/log"), "");
}

TEST_F(StartupRun, AConfigurationErrorLeavesTheLogUnopened) {
  Lines lines = OwnLines();
  // Works only while FTPIN is the last entry of OwnLines. FeedBlock adds none, so neither the
  // system nor the feed has one.
  lines.pop_back();  // no FTPIN anywhere
  h.dir.Write("c/db/KESTRIX.CFG", Config(lines + FeedBlock("1:234/5.0", "C:\\FTP\\OUT")));
  EXPECT_EQ(h.Run({}), 254);
  EXPECT_EQ(
      h.console.text,
      ConsoleStart() +
          Shown({"", "Error: Configuration file missing information!", " Used: C:\\DB\\KESTRIX.CFG",
                 "       Please consult the documentation for help on making it complete.",
                 " Missing: FTPIN"}));
  // The configuration does name a log file here, so the empty directory shows that the run ended
  // before opening it.
  EXPECT_EQ(h.dir.List("c/log"), "");
}

}  // namespace
}  // namespace kestrix
