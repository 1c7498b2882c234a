/*
 * Drives ReadConfig and CheckConfig with configuration files built as lists of lines, and compares
 * the errorlevel, the settings, the feed table and the console text. The base is a complete file
 * of eleven lines, seven settings and then a four-line block, from which tests drop, add or insert
 * lines, so the expected line numbers follow from those counts. ConfigTest calls ReadConfig
 * directly and turns a thrown Termination into its errorlevel, while ConfigRun starts the whole
 * program through the harness and also looks at the files left behind. One Run often serves a
 * whole table of cases: BEGIN starts a feed slot anew, but a setting with no line in the file
 * keeps its last value, so tests of such settings put them back between cases.
 */
#include "kestrix/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "support/harness.h"

namespace kestrix {
namespace {

using Lines = std::vector<std::string>;

// Must differ from the errorlevels ReadConfig ends with (245, 254 and 255), so that a return and a
// termination cannot be mistaken for each other.
constexpr int kReturned = -1;  // ReadConfig came back: the file was complete

// Every keyword a file needs, each once, and one feed block.
const Lines kSettings = {
    "SYSOP Pat Doe",        "NODE 1:234/1.0",          "PKTDIR C:\\DB\\PKT",
    "QUEDIR C:\\DB\\QUEUE", "LOGFILE C:\\KESTRIX.LOG", "NETDIR C:\\DB\\NETMAIL",
    "FTPIN C:\\FTP\\IN",
};
// Has no FTPIN of its own, so Without(Complete(), "FTPIN") takes away just the global one and the
// file then lacks the keyword altogether.
const Lines kBlock = {"BEGIN", "FTPFEED 1:234/5.0", "FTPOUT C:\\FTP\\OUT", "END"};

// The left side is taken by value, so kSettings and kBlock stay as they are when tests extend
// them. The right side has to be written Lines{...}, since a bare braced list cannot be an operand
// of +.
Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Lines Complete() {
  return kSettings + kBlock;
}

// The lines without those that start with the keyword.
Lines Without(const Lines& lines, const std::string& keyword) {
  Lines kept;
  for (const std::string& line : lines)
    if (line.rfind(keyword, 0) != 0) kept.push_back(line);
  return kept;
}

// A feed block for address and outbound path.
Lines Block(const std::string& address, const std::string& out) {
  return {"BEGIN", "FTPFEED " + address, "FTPOUT " + out, "END"};
}

// Ends the last line with CR LF too, so a test can append raw bytes after it and have them begin a
// new line.
std::string Text(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// Zone, net, node and point in one array, so a single comparison checks the whole address and a
// failure prints its four parts together.
std::array<unsigned, 4> OwnAddress(const kestrix::Run& run) {
  return {run.Zone, run.Net, run.Node, run.Point};
}

std::array<unsigned, 4> FeedAddress(const FeedRecord& feed) {
  return {feed.FTPZone, feed.FTPNet, feed.FTPNode, feed.FTPPoint};
}

// Stops before the " Missing:" line, which MissingInformation adds with the keywords that were not
// seen.
const std::string kMissingInformation =
    "\nError: Configuration file missing information!\n Used: C:\\KESTRIX.CFG\n"
    "       Please consult the documentation for help on making it complete.\n";
// This and the other error texts leave out the closing line that Fail shows with the place of the
// error; tests add it with At.
const std::string kNestedBegin = "Error: BEGIN out of sequence! Nested BEGINs not allowed!!\n";
const std::string kEarlyEnd = "Error: END out of sequence! Can't END before BEGIN!!\n";
const std::string kFeedOutside =
    "\nFTPFeed Defined outside of a BEGIN/END Block!\n"
    "Please consult the documentation or sample config file\n"
    "Terminating: Errorlevel = 255\n";
const std::string kTooManyFeeds =
    "Error: Too many FTP feeds! At most 50 BEGIN/END blocks are allowed.\n";
// A note and no error: reading goes on with the point set to 0, so tests expect it together with
// kReturned. The feed's address has its own wording below.
const std::string kNodeNote = "Full 4D FidoNet Address not supplied! Assuming Point = 0.\n";
const std::string kFeedNote =
    "Full 4D FidoNet FTP Feed Address not supplied! Assuming Point = 0.\n";

// The line every configuration error and note names, as the console shows it.
std::string At(int number, const std::string& text) {
  // The file is named without DefaultPath. The text is what remains once the comment and the outer
  // blanks are gone, in the case it was written: "NODE 1:40000/1.0 ; typo" is shown as "NODE
  // 1:40000/1.0".
  return "KESTRIX.CFG line " + std::to_string(number) + ": " + text + "\n";
}

// The keywords come in the order of Seen::Missing, not in the file's, with ", " between them: a
// file lacking PKTDIR and QUEDIR gives "PKTDIR, QUEDIR" wherever the lines would have stood.
std::string MissingInformation(const std::string& missing) {
  return kMissingInformation + " Missing: " + missing + "\n";
}

// Names the one word that was refused. The whole line follows from Fail, so tests put an At after
// this text.
std::string InvalidAddress(const std::string& word) {
  return "\nError: Invalid FidoNet address " + word + " in configuration file!\n";
}

// The settings and n blocks of distinct feeds.
Lines WithBlocks(int n) {
  Lines lines = kSettings;
  for (int i = 1; i <= n; ++i)
    lines = lines + Block("1:100/" + std::to_string(i) + ".0", "C:\\FTP\\F" + std::to_string(i));
  return lines;
}

// Reads files from a harness of its own, with Check left off, so the first error ends the read and
// what follows it in the file is not looked at.
class ConfigTest : public ::testing::Test {
 protected:
  ConfigTest() : host{h.fs, h.console, h.clock, h.programPath}, run(host) {
    run.DefaultPath = "C:\\";
    run.ConfigFName = "KESTRIX.CFG";
  }

  // Writes the lines as C:\KESTRIX.CFG and reads it; the errorlevel the run
  // ended with, or kReturned.
  int Read(const Lines& lines) { return ReadBytes(Text(lines)); }

  // For content that Text cannot build, such as an end-of-file mark followed by more lines. The
  // harness's "c/" directory is what the code under test sees as C:\.
  int ReadBytes(const std::string& bytes) {
    h.dir.Write("c/KESTRIX.CFG", bytes);
    return ReadOnly();
  }

  // Reads whatever DefaultPath and ConfigFName name at the moment and writes nothing first, which
  // the test of a missing file depends on. An exception other than Termination is not caught and
  // fails the test.
  int ReadOnly() {
    try {
      ReadConfig(run);
    } catch (const Termination& t) {
      return t.errorlevel;
    }
    return kReturned;
  }

  // The order of these three matters: members are constructed as declared, host is built from
  // parts of h, and run is built from host.
  testing::RunHarness h;
  host::Host host;
  kestrix::Run run;
};

TEST_F(ConfigTest, ACompleteFileFillsTheSettingsAndTheFeedTable) {
  // A failure here stops the test, since the settings checked below mean little after a read that
  // broke off; the console text says why it did.
  ASSERT_EQ(Read(Complete()), kReturned) << h.console.text;
  EXPECT_EQ(h.console.text, "");
  EXPECT_EQ(run.SysopName, "Pat Doe");
  // The parentheses are needed: the preprocessor does not see braces as a group, so the commas in
  // the list would otherwise split the macro's arguments.
  EXPECT_EQ(OwnAddress(run), (std::array<unsigned, 4>{1, 234, 1, 0}));
  EXPECT_EQ(run.PacketPath, "C:\\DB\\PKT");
  EXPECT_EQ(run.QuePath, "C:\\DB\\QUEUE");
  EXPECT_EQ(run.LogFName, "C:\\KESTRIX.LOG");
  EXPECT_EQ(run.NetPath, "C:\\DB\\NETMAIL");
  EXPECT_EQ(run.FTPInPath, "C:\\FTP\\IN");

  const FeedRecord& feed = run.Feed(1);
  EXPECT_TRUE(feed.Defined);
  EXPECT_FALSE(feed.Send_Crash);
  EXPECT_FALSE(feed.Send_IMM);
  EXPECT_EQ(FeedAddress(feed), (std::array<unsigned, 4>{1, 234, 5, 0}));
  EXPECT_EQ(feed.FTPOutPath, "C:\\FTP\\OUT");
  EXPECT_EQ(feed.FTPInPath, "");
  // Zone, net and node appear as three base-36 digits each, with the dot before the node. Net 234
  // is 6 * 36 + 18, which is 06I, so 1:234/5 becomes 001, 06I and 005.
  EXPECT_EQ(feed.FTPFName, "00106I.005");
  // Nothing filled slot 2, and END marks the slot it moves on to as not defined; that is where the
  // count of feeds stops.
  EXPECT_FALSE(run.Feed(2).Defined);
  EXPECT_EQ(FeedCount(run), 1);
}

TEST_F(ConfigTest, AMissingFileIsNamedByDefaultPathAndFileName) {
  // A complete file lies in C:\, so only the exact name looked for can miss it.
  h.dir.Write("c/KESTRIX.CFG", Text(Complete()));
  struct Case {
    const char* defaultPath;
    const char* name;
  } cases[] = {{"C:\\DB\\", "KESTRIX.CFG"}, {"C:\\", "OTHER.CFG"}};
  for (const Case& c : cases) {
    h.console.text.clear();
    run.DefaultPath = c.defaultPath;
    run.ConfigFName = c.name;
    // ReadOnly and not Read, which would write C:\KESTRIX.CFG again. The two parts of the name are
    // joined as they are, so the backslash has to be part of DefaultPath.
    EXPECT_EQ(ReadOnly(), 255) << c.defaultPath << c.name;
    EXPECT_EQ(h.console.text, std::string("\n") + c.defaultPath + c.name +
                                  " file is missing!\n"
                                  "Please consult the documentation for help on creating one.\n");
  }
}

TEST_F(ConfigTest, BlocksOutOfSequenceEndWith245) {
  struct Case {
    const char* what;
    Lines lines;
    std::string console;
  } cases[] = {
      {"nested BEGIN", kSettings + Lines{"BEGIN", "FTPFEED 1:234/5.0", "BEGIN"},
       kNestedBegin + At(10, "BEGIN")},
      {"END before any BEGIN", kSettings + Lines{"END"} + kBlock, kEarlyEnd + At(8, "END")},
      {"a second END", Complete() + Lines{"END"}, kEarlyEnd + At(12, "END")},
      // Once read as an END out of sequence for the END in their names.
      {"SEND_CRASH outside a block", Complete() + Lines{"SEND_CRASH"},
       At(12, "SEND_CRASH was read as END before; now as SEND_CRASH.") +
           "Error: SEND_CRASH belongs inside a BEGIN/END block!\n" + At(12, "SEND_CRASH")},
      {"SEND_IMM outside a block", Lines{"Send_Imm"} + Complete(),
       At(1, "Send_Imm was read as END before; now as SEND_IMM.") +
           "Error: SEND_IMM belongs inside a BEGIN/END block!\n" + At(1, "Send_Imm")},
  };
  for (const Case& c : cases) {
    // A harness and a Run for each case, so the console holds that case's output alone and can be
    // compared whole.
    testing::RunHarness fresh;
    host::Host freshHost{fresh.fs, fresh.console, fresh.clock, fresh.programPath};
    kestrix::Run r(freshHost);
    r.DefaultPath = "C:\\";
    r.ConfigFName = "KESTRIX.CFG";
    fresh.dir.Write("c/KESTRIX.CFG", Text(c.lines));
    int level = kReturned;
    try {
      ReadConfig(r);
    } catch (const Termination& t) {
      level = t.errorlevel;
    }
    EXPECT_EQ(level, 245) << c.what;
    EXPECT_EQ(fresh.console.text, c.console) << c.what;
  }
}

TEST_F(ConfigTest, FtpFeedOutsideABlockBeepsTwiceAndEndsWith255) {
  const std::pair<Lines, std::string> cases[] = {
      {kSettings + Lines{"FTPFEED 1:234/5.0"} + kBlock, At(8, "FTPFEED 1:234/5.0")},
      // after the block has been closed
      {Complete() + Lines{"FtpFeed 1:234/6.0"}, At(12, "FtpFeed 1:234/6.0")},
  };
  for (const auto& [lines, where] : cases) {
    h.console.text.clear();
    // The count adds up over the life of the harness, so without this the second case would see
    // the first one's beeps as well.
    h.console.beeps = 0;
    EXPECT_EQ(Read(lines), 255) << lines.back();
    EXPECT_EQ(h.console.beeps, 2);
    EXPECT_EQ(h.console.text, kFeedOutside + where);
  }
}

// The check for missing keywords runs once, after the last line, so several gaps are told
// together. An FTPOUT counts as seen only while a block is open, and the comment is cut off before
// the keyword is looked for, which is why the last FTPOUT and NODE cases still lack theirs.
TEST_F(ConfigTest, AFileLackingAKeywordEndsWith254) {
  struct Case {
    const char* what;
    Lines lines;
    const char* missing;
  } cases[] = {
      {"empty file",
       {},
       "SYSOP, NODE (or ADDRESS), PKTDIR, QUEDIR, LOGFILE, NETDIR, FTPIN, FTPFEED (in a block), "
       "FTPOUT (in a block)"},
      {"no SYSOP", Without(Complete(), "SYSOP"), "SYSOP"},
      {"no NODE", Without(Complete(), "NODE"), "NODE (or ADDRESS)"},
      {"no PKTDIR", Without(Complete(), "PKTDIR"), "PKTDIR"},
      {"no QUEDIR", Without(Complete(), "QUEDIR"), "QUEDIR"},
      {"no LOGFILE", Without(Complete(), "LOGFILE"), "LOGFILE"},
      {"no NETDIR", Without(Complete(), "NETDIR"), "NETDIR"},
      {"no FTPIN", Without(Complete(), "FTPIN"), "FTPIN"},
      {"no FTPFEED", Without(Complete(), "FTPFEED"), "FTPFEED (in a block)"},
      {"no FTPOUT", Without(Complete(), "FTPOUT"), "FTPOUT (in a block)"},
      {"FTPOUT only outside a block", Without(Complete(), "FTPOUT") + Lines{"FTPOUT C:\\FTP"},
       "FTPOUT (in a block)"},
      {"NODE only in a comment", Without(Complete(), "NODE") + Lines{"; NODE 1:1/1.0"},
       "NODE (or ADDRESS)"},
      {"two missing", Without(Without(Complete(), "PKTDIR"), "QUEDIR"), "PKTDIR, QUEDIR"},
  };
  for (const Case& c : cases) {
    h.console.text.clear();
    EXPECT_EQ(Read(c.lines), 254) << c.what;
    EXPECT_EQ(h.console.text, MissingInformation(c.missing)) << c.what;
  }
}

// LOGFILE alone sends the log to standard output; any other keyword without
// its value would leave a path or name empty, and names itself.
TEST_F(ConfigTest, OnlyLogfileGoesWithoutAValue) {
  // The value-less LOGFILE replaces the one with a path, so an empty name can only come from this
  // line having been read.
  ASSERT_EQ(Read(Without(Complete(), "LOGFILE") + Lines{"LOGFILE"}), kReturned) << h.console.text;
  EXPECT_EQ(run.LogFName, "");

  struct Case {
    const char* line;
    bool inBlock;
  } cases[] = {
      {"SYSOP", false},  {"NODE ", false},    {"Address", false}, {"PKTDIR", false},
      {"QUEDIR", false}, {"NETDIR\t", false}, {"FTPIN", false},   {"XFERLOG", false},
      {"FTPFEED", true}, {"FTPOUT  ", true},  {"ftpin", true},
  };
  for (const Case& c : cases) {
    Lines lines = Complete();
    // The insertion has made twelve lines. A line put before the END is last but one and so number
    // 11, while one added at the end is number 12.
    lines.insert(c.inBlock ? lines.end() - 1 : lines.end(), c.line);
    const int number =
        c.inBlock ? static_cast<int>(lines.size()) - 1 : static_cast<int>(lines.size());
    h.console.text.clear();
    EXPECT_EQ(Read(lines), 245) << c.line;
    std::string keyword = c.line;
    keyword.erase(keyword.find_last_not_of(" \t") + 1);
    std::string upper = keyword;
    // toupper is undefined for negative values other than EOF, which a plain char may hold, hence
    // the cast before the call.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(h.console.text, "Error: " + upper + " has no value!\n" + At(number, keyword))
        << c.line;
  }
}

// What a line reads as, and what the console says where the reading of a
// keyword anywhere in its line (the DOS program's) read it otherwise. Each
// line is added after a complete file, or inside its block before END.
TEST_F(ConfigTest, ALineReadsAsItsFirstWordAndSaysWhatChanged) {
  using Reading = std::string (*)(const kestrix::Run&);
  // These lambdas capture nothing, so they convert to the plain function pointer Reading and can
  // stand in the table. Each gives its setting as text, which lets one comparison serve cases
  // about paths, addresses and numbers.
  const Reading sysop = [](const kestrix::Run& r) { return r.SysopName; };
  const Reading pkt = [](const kestrix::Run& r) { return r.PacketPath; };
  const Reading que = [](const kestrix::Run& r) { return r.QuePath; };
  const Reading net = [](const kestrix::Run& r) { return r.NetPath; };
  const Reading node = [](const kestrix::Run& r) {
    return std::to_string(r.Zone) + ":" + std::to_string(r.Net) + "/" + std::to_string(r.Node) +
           "." + std::to_string(r.Point);
  };
  const Reading in = [](const kestrix::Run& r) { return r.FTPInPath; };
  // No line of the complete file sets this and no case below does either, so 120 is the value a
  // Run starts with.
  const Reading settle = [](const kestrix::Run& r) { return std::to_string(r.SettleSeconds); };
  // Feed 1 and whether a second block's feed is there.
  const Reading feed = [](const kestrix::Run& r) {
    // The count of feeds leads the text, so a case fails when its line adds or hides a feed, even
    // if the paths of feed 1 are right.
    const FeedRecord& f = r.Feed(1);
    return std::to_string(FeedCount(r)) + " out=" + f.FTPOutPath + " in=" + f.FTPInPath +
           (f.Send_Crash ? " crash" : "") + (f.Send_IMM ? " imm" : "");
  };
  // The two wordings follow from EarlierReading. In "SYSOP Wendy Carlos" both SYSOP and the END in
  // "WENDY" counted, so the line "was also read as END". In "FTPOUT C:\FTP\VENDOR\OUT" the END in
  // "VENDOR" closed the block first, after which FTPOUT no longer counted, so the line "was read
  // as END" and nothing else. A NODE line went on as its address alone, so the NETDIR after it was
  // dropped then as now and gives no note.
  struct Case {
    const char* line;
    bool inBlock;
    Reading read;
    const char* value;
    // Each console line after "KESTRIX.CFG line N: ", "|" between; "" for nothing.
    std::string console;
  } cases[] = {
      // Unchanged: the first word is the only keyword in its line.
      {"SYSOP Kim Larsen", false, sysop, "Kim Larsen", ""},
      {"sysop kim larsen", false, sysop, "kim larsen", ""},
      {"ADDRESS 2:250/100.7", false, node, "2:250/100.7", ""},
      {"NODE 1:234/1.0 NETDIR C:\\OTHER", false, net, "C:\\DB\\NETMAIL", ""},
      {"FTPIN C:\\FTP\\IN2", false, in, "C:\\FTP\\IN2", ""},
      {"FTPIN C:\\FTP\\F1IN\\", true, feed, "1 out=C:\\FTP\\OUT in=C:\\FTP\\F1IN", ""},
      {"SEND_CRASH", true, feed, "1 out=C:\\FTP\\OUT in= crash", ""},
      {"send_imm", true, feed, "1 out=C:\\FTP\\OUT in= imm", ""},
      {"SEND_CRASH SEND_IMM", true, feed, "1 out=C:\\FTP\\OUT in= crash", ""},
      {"FTPOUT C:\\FTP\\ELSE", false, feed, "1 out=C:\\FTP\\OUT in=", ""},  // outside: ignored
      // A tab parts words: once one word, an empty value.
      {"NETDIR\tC:\\NETMAIL2", false, net, "C:\\NETMAIL2", ""},
      {"FTPOUT\tC:\\FTP\\TAB", true, feed, "1 out=C:\\FTP\\TAB in=", ""},
      // Changed: a keyword inside another word.
      {"SYSOP Wendy Carlos", false, sysop, "Wendy Carlos",
       "SYSOP Wendy Carlos was also read as END before; now only as SYSOP."},
      {"FTPOUT C:\\FTP\\VENDOR\\OUT", true, feed, "1 out=C:\\FTP\\VENDOR\\OUT in=",
       "FTPOUT C:\\FTP\\VENDOR\\OUT was read as END before; now as FTPOUT."},
      {"FTPOUT C:\\FTP\\NODES\\OUT", true, feed, "1 out=C:\\FTP\\NODES\\OUT in=",
       "FTPOUT C:\\FTP\\NODES\\OUT was read as NODE before; now as FTPOUT."},
      {"FTPIN C:\\SENDER", true, feed, "1 out=C:\\FTP\\OUT in=C:\\SENDER",
       "FTPIN C:\\SENDER was also read as END before; now only as FTPIN."},
      {"PKTDIR C:\\NODES", false, pkt, "C:\\NODES",
       "PKTDIR C:\\NODES was read as NODE before; now as PKTDIR."},
      {"PKTDIR C:\\DB\\QUEDIR", false, que, "C:\\DB\\QUEUE",
       "PKTDIR C:\\DB\\QUEDIR was also read as QUEDIR before; now only as PKTDIR."},
      {"QUEDIR C:\\PKTDIR\\Q", false, pkt, "C:\\DB\\PKT",
       "QUEDIR C:\\PKTDIR\\Q was also read as PKTDIR before; now only as QUEDIR."},
      {"MYQUEDIR C:\\Q", false, que, "C:\\DB\\QUEUE",
       "MYQUEDIR C:\\Q was read as QUEDIR before; now it is ignored: its first word is no "
       "keyword.|MYQUEDIR is no keyword; did you mean QUEDIR?"},
      {"NODES 1:2/3.0", false, node, "1:234/1.0",
       "NODES 1:2/3.0 was read as NODE before; now it is ignored: its first word is no keyword."
       "|NODES is no keyword; did you mean NODE?"},
      {"REM SYSOP Kim", false, sysop, "Pat Doe",
       "REM SYSOP Kim was read as SYSOP before; now it is ignored: its first word is no keyword."},
      {"THE END", false, feed, "1 out=C:\\FTP\\OUT in=",
       "THE END was read as END before; now it is ignored: its first word is no keyword."},
      {"FTPOUT C:\\FTP\\VENDOR", false, feed, "1 out=C:\\FTP\\OUT in=",
       "FTPOUT C:\\FTP\\VENDOR was read as END before; now it is ignored, as an FTPOUT outside a "
       "block is."},
      // A first word near a keyword: a hint, nothing read.
      {"SETTEL 10", false, settle, "120", "SETTEL is no keyword; did you mean SETTLE?"},
      {"pkdir C:\\P", false, pkt, "C:\\DB\\PKT", "PKDIR is no keyword; did you mean PKTDIR?"},
      {"FTPOTU C:\\O", true, feed,
       "1 out=C:\\FTP\\OUT in=", "FTPOTU is no keyword; did you mean FTPOUT?"},
      {"NETDRI C:\\N", false, net, "C:\\DB\\NETMAIL", "NETDRI is no keyword; did you mean NETDIR?"},
      {"ADRESS 1:2/3.0", false, node, "1:234/1.0", "ADRESS is no keyword; did you mean ADDRESS?"},
      // Too short or too far for a hint.
      {"ED 5", false, settle, "120", ""},
      {"SYSTEM ready", false, sysop, "Pat Doe", ""},
      {"SETTLEMENT 5", false, settle, "120", ""},
  };
  // One Run is enough for these cases, since the complete file sets the names, paths and address
  // again before the added line is reached, and its BEGIN empties feed 1.
  for (const Case& c : cases) {
    Lines lines = Complete();
    lines.insert(c.inBlock ? lines.end() - 1 : lines.end(), c.line);
    const int number =
        c.inBlock ? static_cast<int>(lines.size()) - 1 : static_cast<int>(lines.size());
    h.console.text.clear();
    ASSERT_EQ(Read(lines), kReturned) << c.line << "\n" << h.console.text;
    EXPECT_EQ(c.read(run), c.value) << c.line;
    std::string console;
    // Turns the parts between bars into full console lines. For the last part find gives npos,
    // which min brings down to the length; from then moves past the end and the loop stops. An
    // empty expectation does not enter the loop and leaves the console text empty.
    for (std::size_t from = 0; from < c.console.size();) {
      const std::size_t bar = std::min(c.console.find('|', from), c.console.size());
      console += At(number, c.console.substr(from, bar - from));
      from = bar + 1;
    }
    // The whole console is compared, so a note or hint about one of the complete file's own lines
    // would fail the case too.
    EXPECT_EQ(h.console.text, console) << c.line;
  }
}

// One flag records FTPIN for both places, so a file whose sole FTPIN stands in a block passes as
// complete while the global path stays empty. CheckConfig shows such a path as "(none)".
TEST_F(ConfigTest, AnFtpInLineInsideABlockIsEnough) {
  Lines lines = Without(kSettings, "FTPIN") +
                Lines{"BEGIN", "FTPFEED 1:234/5.0", "FTPIN C:\\FTP\\IN5\\", "FTPOUT C:\\O", "END"};
  ASSERT_EQ(Read(lines), kReturned) << h.console.text;
  EXPECT_EQ(run.Feed(1).FTPInPath, "C:\\FTP\\IN5");
  EXPECT_EQ(run.FTPInPath, "") << "the global inbound path belongs to lines outside blocks";
}

// Lines added after a complete file override its values.
TEST_F(ConfigTest, KeywordsAreFirstWordsInAnyCaseAndValuesKeepTheirOwn) {
  // field is a pointer to a string member of Run, read below as r.*c.field, so one table can cover
  // different settings. Some cases look at a setting their line must leave alone: "PKTDIR
  // C:\DB\QUEDIR" is checked once for QuePath and once for PacketPath.
  struct Case {
    const char* line;
    std::string kestrix::Run::*field;
    const char* value;
  } cases[] = {
      {"NetDir C:\\FD\\NETMAIL", &kestrix::Run::NetPath, "C:\\FD\\NETMAIL"},
      {"netdir c:\\fd\\netmail", &kestrix::Run::NetPath, "c:\\fd\\netmail"},
      {"   PktDir   C:\\DB\\PKT2  ", &kestrix::Run::PacketPath, "C:\\DB\\PKT2"},
      {"MYQUEDIR C:\\Q", &kestrix::Run::QuePath, "C:\\DB\\QUEUE"},
      {"logfile kestrix.log", &kestrix::Run::LogFName, "kestrix.log"},
      {"Sysop Jane Roe", &kestrix::Run::SysopName, "Jane Roe"},
      // Only FTPIN loses a trailing backslash; the other paths keep theirs.
      {"PKTDIR D:\\DB\\PKT\\", &kestrix::Run::PacketPath, "D:\\DB\\PKT\\"},
      {"QUEDIR D:\\DB\\QUE\\", &kestrix::Run::QuePath, "D:\\DB\\QUE\\"},
      {"NETDIR D:\\DB\\NET\\", &kestrix::Run::NetPath, "D:\\DB\\NET\\"},
      {"FTPIN D:\\FTP\\IN\\", &kestrix::Run::FTPInPath, "D:\\FTP\\IN"},
      {"FTPIN D:\\FTP\\\\", &kestrix::Run::FTPInPath, "D:\\FTP\\"},
      // Only the first word is a keyword.
      {"PKTDIR C:\\DB\\QUEDIR", &kestrix::Run::QuePath, "C:\\DB\\QUEUE"},
      {"PKTDIR C:\\DB\\QUEDIR", &kestrix::Run::PacketPath, "C:\\DB\\QUEDIR"},
      // A tab parts words as a blank does.
      {"NETDIR\tC:\\NETMAIL2", &kestrix::Run::NetPath, "C:\\NETMAIL2"},
      {"\tPKTDIR \t C:\\P\t", &kestrix::Run::PacketPath, "C:\\P"},
      {"SYSOP\tJane\tRoe", &kestrix::Run::SysopName, "Jane Roe"},
      {"NODE 1:234/1.0 NETDIR C:\\OTHER", &kestrix::Run::NetPath, "C:\\DB\\NETMAIL"},
      // Everything from a ";" on is a comment.
      {"PKTDIR C:\\NEW ; was C:\\OLD", &kestrix::Run::PacketPath, "C:\\NEW"},
      {"PKTDIR C:\\NEW;C:\\OLD", &kestrix::Run::PacketPath, "C:\\NEW"},
      {"; PKTDIR C:\\NEW", &kestrix::Run::PacketPath, "C:\\DB\\PKT"},
  };
  for (const Case& c : cases) {
    testing::RunHarness fresh;
    host::Host freshHost{fresh.fs, fresh.console, fresh.clock, fresh.programPath};
    kestrix::Run r(freshHost);
    r.DefaultPath = "C:\\";
    r.ConfigFName = "KESTRIX.CFG";
    fresh.dir.Write("c/KESTRIX.CFG", Text(Complete() + Lines{c.line}));
    try {
      ReadConfig(r);
    } catch (const Termination& t) {
      // Reports the case and goes on to the next, so that one line that ends the read does not
      // hide the results of the others.
      ADD_FAILURE() << c.line << ": ended with " << t.errorlevel << "\n" << fresh.console.text;
      continue;
    }
    EXPECT_EQ(r.*c.field, c.value) << c.line;
  }
}

TEST_F(ConfigTest, CommentsSetNothingAndStopNothing) {
  // Each of these would end the run or change the address if it were read.
  Lines lines = Complete() + Lines{"; NODE 1:1/1", ";END", "  ; FTPFEED 1:1/1", "; BEGIN",
                                   "FTPIN C:\\FTP\\IN ; BEGIN"};
  ASSERT_EQ(Read(lines), kReturned) << h.console.text;
  // A line is cut at its ";" before EarlierReading sees it, so not even a note about the BEGIN or
  // END in a comment appears.
  EXPECT_EQ(h.console.text, "");
  EXPECT_EQ(OwnAddress(run), (std::array<unsigned, 4>{1, 234, 1, 0}));
  EXPECT_EQ(run.FTPInPath, "C:\\FTP\\IN");
}

// The name is cut out of the line as one piece of at most two words starting at the second, so a
// third word of the name is dropped and the blanks between the first two survive.
TEST_F(ConfigTest, SysopNameIsTheSecondAndThirdWords) {
  const std::pair<const char*, const char*> cases[] = {
      {"SYSOP John Smith Jr", "John Smith"},
      {"SYSOP John", "John"},
      {"SYSOP  John   Smith   Jr", "John   Smith"},  // blanks between kept as written
      {"SYSOP John Smith ", "John Smith"},
      {"SYSOP John ", "John"},
      {"SYSOP Rare Revavoda", "Rare Revavoda"},
      {"SYSOP Wendy Carlos", "Wendy Carlos"},  // END in it: once closing a block not open
  };
  for (const auto& [line, name] : cases) {
    run.SysopName = "unset";
    EXPECT_EQ(Read(Complete() + Lines{line}), kReturned) << line << "\n" << h.console.text;
    EXPECT_EQ(run.SysopName, name) << line;
  }
}

// A part that is no number reads as 0 without an error, so "x", an empty zone and the point "7.9"
// give 0. The note depends on whether the word holds a "." and not on what follows it: "1:234/5."
// has point 0 and no note, "1:234/5" has point 0 with the note.
TEST_F(ConfigTest, OwnAddressIsTakenApart) {
  struct Case {
    const char* line;
    std::array<unsigned, 4> address;
    bool note;  // the point was not given
  } cases[] = {
      {"NODE 2:250/100", {2, 250, 100, 0}, true},
      {"ADDRESS 2:250/100.7", {2, 250, 100, 7}, false},
      {"node 1:234/5.6", {1, 234, 5, 6}, false},
      {"NODE 1:234/5 ", {1, 234, 5, 0}, true},  // the trailing blank is not part of the node
      {"NODE 1:234/x.3", {1, 234, 0, 3}, false},
      {"NODE 1:234/5.", {1, 234, 5, 0}, false},
      {"NODE 1:234/5.3x", {1, 234, 5, 0}, false},
      {"NODE 1:+234/5.0", {1, 234, 5, 0}, false},
      {"NODE 0:0/0.0", {0, 0, 0, 0}, false},
      {"NODE 32767:32767/32767.32767", {32767, 32767, 32767, 32767}, false},
      {"NODE :234/5.0", {0, 234, 5, 0}, false},         // an empty zone reads as 0
      {"NODE 2:250/100.7.9", {2, 250, 100, 0}, false},  // the point 7.9 is no number
  };
  for (const Case& c : cases) {
    h.console.text.clear();
    ASSERT_EQ(Read(Without(Complete(), "NODE") + Lines{c.line}), kReturned) << c.line << "\n"
                                                                            << h.console.text;
    EXPECT_EQ(OwnAddress(run), c.address) << c.line;
    EXPECT_EQ(h.console.text, c.note ? kNodeNote : "") << c.line;
  }
}

// FTPFEED goes through the same ReadAddress as NODE, but passes its own note and stores the result
// in the open block's slot. The blank after "2:250/100.3 " is no part of the word, or the point
// would be no number and read as 0.
TEST_F(ConfigTest, FeedAddressIsTakenApart) {
  struct Case {
    const char* word;
    std::array<unsigned, 4> address;
    bool note;
  } cases[] = {
      {"1:234/5", {1, 234, 5, 0}, true},
      {"1:234/5.3", {1, 234, 5, 3}, false},
      {"2:250/100.3 ", {2, 250, 100, 3}, false},
      {"3:33/x.4", {3, 33, 0, 4}, false},
  };
  for (const Case& c : cases) {
    h.console.text.clear();
    ASSERT_EQ(
        Read(kSettings + Lines{"BEGIN", std::string("FTPFEED ") + c.word, "FTPOUT C:\\O", "END"}),
        kReturned)
        << c.word << "\n"
        << h.console.text;
    EXPECT_EQ(FeedAddress(run.Feed(1)), c.address) << c.word;
    EXPECT_EQ(h.console.text, c.note ? kFeedNote : "") << c.word;
  }
}

// The first four words fail on their shape: the first ":" must be there and come before the first
// "/", as in "1/2:3/4.0" it does not. The rest fail on the range of one part. That range is
// checked before the value goes into 16 bits, where 65536 would turn into zone 0, a different
// address.
TEST_F(ConfigTest, AnAddressThatCannotBeReadEndsWith254) {
  const char* words[] = {
      "1-234/5.0",      // no ":"
      "1:234",          // no "/"
      "1/234:5.0",      // no "/" after the ":"
      "1/2:3/4.0",      // a "/" before the ":" would be read as the end of the net
      "1:40000/5.0",    // above 32767
      "1:234/32768.0",  //
      "65536:1/1.0",    //
      "-1:234/5.0",     // negative
      "1:234/5.-1",     //
  };
  for (const char* word : words) {
    const Lines asOwn = Without(Complete(), "NODE") + Lines{std::string("NODE ") + word};
    const Lines asFeed =
        kSettings + Lines{"BEGIN", std::string("FTPFEED ") + word, "FTPOUT C:\\O", "END"};
    const std::pair<Lines, std::string> cases[] = {
        {asOwn, At(static_cast<int>(asOwn.size()), asOwn.back())}, {asFeed, At(9, asFeed[8])}};
    for (const auto& [lines, where] : cases) {
      h.console.text.clear();
      EXPECT_EQ(Read(lines), 254) << word;
      EXPECT_EQ(h.console.text, InvalidAddress(word) + where) << word;
    }
  }
}

// With own point 0 the name comes from the feed's zone, net and node: 2:250/100 gives 002, 06Y (6
// * 36 + 34) and 02S (2 * 36 + 28), whatever the feed's point. Node 1296 is 36 * 36 and becomes
// 100. With an own point the name is POINT and the feed's point, 12 being 00C.
TEST_F(ConfigTest, QueueBaseNameFollowsTheOwnPoint) {
  struct Case {
    const char* own;
    const char* feed;
    const char* base;
  } cases[] = {
      {"1:234/1.0", "1:234/5.0", "00106I.005"},     {"1:234/1.0", "2:250/100.3", "00206Y.02S"},
      {"1:234/1.0", "2:250/100.9", "00206Y.02S"},  // a node system ignores the feed's point
      {"1:234/1.0", "1:1295/1296.0", "0010ZZ.100"}, {"1:234/1.7", "1:234/5.0", "POINT.000"},
      {"1:234/1.7", "1:234/5.12", "POINT.00C"},
  };
  for (const Case& c : cases) {
    // NODE has to come before the block, since FTPFEED builds the queue name at once from the own
    // point as read up to then.
    Lines lines =
        Without(kSettings, "NODE") + Lines{std::string("NODE ") + c.own} + Block(c.feed, "C:\\O");
    ASSERT_EQ(Read(lines), kReturned) << c.feed << "\n" << h.console.text;
    EXPECT_EQ(run.Feed(1).FTPFName, c.base) << c.own << " " << c.feed;
  }
}

// The name is not worked out again when NODE follows. The first block is read while the own point
// is still 0 and gets the name by node, the same address after point 7 gets POINT.00C, and both
// stay in the table.
TEST_F(ConfigTest, AFeedBeforeTheNodeLineSeesTheOwnPointSoFar) {
  Lines lines = Block("1:234/5.12", "C:\\O1") + Without(kSettings, "NODE") +
                Lines{"NODE 1:234/1.7"} + Block("1:234/5.12", "C:\\O2");
  ASSERT_EQ(Read(lines), kReturned) << h.console.text;
  EXPECT_EQ(run.Feed(1).FTPFName, "00106I.005");
  EXPECT_EQ(run.Feed(2).FTPFName, "POINT.00C");
}

TEST_F(ConfigTest, SendFlagsInsideABlockDoNotCloseIt) {
  struct Case {
    Lines flags;
    bool crash, imm;
  } cases[] = {
      {{"SEND_CRASH"}, true, false},
      {{"Send_Imm"}, false, true},
      {{"send_crash", "SEND_IMM"}, true, true},
  };
  for (const Case& c : cases) {
    // Were the block closed by a flag, its FTPFEED would stand outside a block.
    Lines lines = kSettings + Lines{"BEGIN"} + c.flags +
                  Lines{"FTPFEED 1:234/5.0", "FTPOUT C:\\O", "END"} + Block("1:234/6.0", "C:\\P");
    ASSERT_EQ(Read(lines), kReturned) << c.flags.front() << "\n" << h.console.text;
    EXPECT_EQ(run.Feed(1).Send_Crash, c.crash) << c.flags.front();
    EXPECT_EQ(run.Feed(1).Send_IMM, c.imm) << c.flags.front();
    // BEGIN puts a new FeedRecord in its slot, so the flags of the block before do not carry over.
    EXPECT_FALSE(run.Feed(2).Send_Crash) << "a new block starts without flags";
    EXPECT_FALSE(run.Feed(2).Send_IMM);
    EXPECT_EQ(FeedCount(run), 2);
  }
}

TEST_F(ConfigTest, ASysopNameHoldingEndLeavesTheBlockOpen) {
  Lines lines =
      kSettings +
      Lines{"BEGIN", "FTPFEED 1:234/5.0", "SYSOP Brendan Smith", "FTPOUT C:\\IN\\BLOCK", "END"} +
      Block("1:234/6.0", "C:\\SECOND");
  ASSERT_EQ(Read(lines), kReturned) << h.console.text;
  EXPECT_EQ(run.SysopName, "Brendan Smith");
  EXPECT_EQ(run.Feed(1).FTPOutPath, "C:\\IN\\BLOCK");
  EXPECT_EQ(FeedAddress(run.Feed(2)), (std::array<unsigned, 4>{1, 234, 6, 0}));
  EXPECT_EQ(FeedCount(run), 2);
  EXPECT_EQ(h.console.text,
            At(10, "SYSOP Brendan Smith was also read as END before; now only as SYSOP."));
}

// long248 is cut to its first 242 characters and loses six. slash243 is 243 characters long with
// its backslash and just fits without it. "D:\FTP\\" shows that a single backslash goes, not the
// whole run of them.
TEST_F(ConfigTest, FeedPathsLoseOneTrailingBackslashAndAreCutAt242) {
  const std::string long248 = "D:\\" + std::string(245, 'A');          // fills a 255-character line
  const std::string slash243 = "D:\\" + std::string(239, 'B') + "\\";  // 242 without its "\"
  struct Case {
    std::string value;
    std::string stored;
  } cases[] = {
      {"D:\\FTP\\OUT\\", "D:\\FTP\\OUT"},  {"D:\\FTP\\OUT", "D:\\FTP\\OUT"},
      {"D:\\FTP\\\\", "D:\\FTP\\"},        {long248, long248.substr(0, 242)},
      {slash243, slash243.substr(0, 242)},
  };
  for (const Case& c : cases) {
    Lines lines = kSettings + Lines{"BEGIN", "FTPFEED 1:234/5.0", "FTPOUT " + c.value,
                                    "FTPIN " + c.value, "END"};
    ASSERT_EQ(Read(lines), kReturned) << c.value << "\n" << h.console.text;
    EXPECT_EQ(run.Feed(1).FTPOutPath, c.stored) << c.value;
    EXPECT_EQ(run.Feed(1).FTPInPath, c.stored) << c.value;
  }
}

// The cut at 242 is in the branch for an open block alone. The path here is 249 characters, which
// with the six of "FTPIN " fills the longest line that is read whole.
TEST_F(ConfigTest, TheGlobalInboundPathIsNotCutAt242) {
  const std::string long249 = "D:\\" + std::string(246, 'A');  // "FTPIN " + it is 255 long
  ASSERT_EQ(Read(Complete() + Lines{"FTPIN " + long249}), kReturned) << h.console.text;
  EXPECT_EQ(run.FTPInPath, long249);
}

TEST_F(ConfigTest, LinesAreCutAt255AndTheRestIsSkipped) {
  // The END stands past character 255: read, it would end the run.
  const std::string overlong = "PKTDIR " + std::string(260, 'x') + " END";
  ASSERT_EQ(Read(Complete() + Lines{overlong, "NETDIR C:\\AFTER"}), kReturned) << h.console.text;
  // "PKTDIR " takes 7 of the 255 characters kept, so 248 of the 260 x's remain as the path.
  EXPECT_EQ(run.PacketPath, std::string(255 - 7, 'x'));
  EXPECT_EQ(run.NetPath, "C:\\AFTER") << "the line after a long one is read as usual";
}

TEST_F(ConfigTest, AnEndOfFileMarkEndsTheFile) {
  // The mark is a literal of its own on purpose: written as "\x1AEND", the E would be taken as one
  // more hexadecimal digit of the escape. If the lines after it were read, the END outside a block
  // would end the run with 245.
  ASSERT_EQ(ReadBytes(Text(Complete()) + "\x1A" + "END\r\nBEGIN\r\nBEGIN\r\n"), kReturned)
      << h.console.text;
  EXPECT_EQ(FeedCount(run), 1);
}

// A slot counts as defined once its block has either an FTPFEED or an FTPOUT. The check for
// completeness asks whether some block gave each of the two, not whether every block did, so slots
// 3 and 4 pass with one half missing: slot 3 keeps address 0 and an empty queue name, slot 4 an
// empty outbound path.
TEST_F(ConfigTest, BlocksFillSlotsInOrder) {
  Lines lines = kSettings + Block("1:1/1.0", "C:\\F1") + Block("1:1/2.0", "C:\\F2") +
                Lines{"BEGIN", "FTPOUT C:\\F3", "END"} +   // no FTPFEED
                Lines{"BEGIN", "FTPFEED 1:1/4.0", "END"};  // no FTPOUT
  ASSERT_EQ(Read(lines), kReturned) << h.console.text;
  EXPECT_EQ(FeedCount(run), 4);
  EXPECT_EQ(FeedAddress(run.Feed(1)), (std::array<unsigned, 4>{1, 1, 1, 0}));
  EXPECT_EQ(run.Feed(2).FTPOutPath, "C:\\F2");
  EXPECT_EQ(FeedAddress(run.Feed(3)), (std::array<unsigned, 4>{0, 0, 0, 0}));
  EXPECT_EQ(run.Feed(3).FTPFName, "");
  EXPECT_EQ(run.Feed(3).FTPOutPath, "C:\\F3");
  EXPECT_TRUE(run.Feed(4).Defined);
  EXPECT_EQ(run.Feed(4).FTPOutPath, "");
  EXPECT_EQ(run.Feed(4).FTPFName, "001001.004");
  EXPECT_FALSE(run.Feed(5).Defined);
}

// FTPFEED and FTPOUT write straight into the slot, and END does no more than close the block and
// move on to the next slot. Nothing is held back for it, and nothing asks at the end of the file
// whether a block is still open.
TEST_F(ConfigTest, AFileEndingInsideAnOpenBlockIsAccepted) {
  Lines lines =
      kSettings + Block("1:1/1.0", "C:\\F1") + Lines{"BEGIN", "FTPFEED 1:1/2.0", "FTPOUT C:\\F2"};
  ASSERT_EQ(Read(lines), kReturned) << h.console.text;
  EXPECT_EQ(FeedCount(run), 2);
  EXPECT_EQ(run.Feed(2).FTPOutPath, "C:\\F2");
}

// FTPIN alone does not mark a slot as defined. Slot 1 therefore stays undefined and the count
// stops before it at 0, though slot 2 holds a complete feed.
TEST_F(ConfigTest, AnEmptyBlockHidesTheBlocksAfterIt) {
  Lines lines = kSettings + Lines{"BEGIN", "FTPIN C:\\IN", "END"} + Block("1:1/2.0", "C:\\F2");
  ASSERT_EQ(Read(lines), kReturned) << h.console.text;
  EXPECT_FALSE(run.Feed(1).Defined);
  EXPECT_TRUE(run.Feed(2).Defined) << "the later block is still read";
  EXPECT_EQ(FeedCount(run), 0);
}

TEST_F(ConfigTest, FiftyBlocksFitAndAFiftyFirstEndsWith245) {
  ASSERT_EQ(Read(WithBlocks(50)), kReturned) << h.console.text;
  EXPECT_EQ(FeedCount(run), 50);
  EXPECT_EQ(FeedAddress(run.Feed(50)), (std::array<unsigned, 4>{1, 100, 50, 0}));
  EXPECT_EQ(run.Feed(50).FTPOutPath, "C:\\FTP\\F50");

  h.console.text.clear();
  EXPECT_EQ(Read(WithBlocks(51)), 245);
  EXPECT_EQ(h.console.text, kTooManyFeeds + At(208, "BEGIN"));
}

// The whole program: a configuration error ends the run before the log is
// opened, so no log file appears.
TEST(ConfigRun, ACompleteFileLetsTheRunOpenItsLog) {
  testing::RunHarness h;
  h.dir.Write("c/KESTRIX.CFG", Text(Complete()));
  h.dir.MakeDir("c/DB/NETMAIL");
  h.Run({"-PC:\\"});
  // The counterpart of the test below: with a complete file the log does appear, so its absence
  // after an error means something. The run's errorlevel is not looked at here.
  EXPECT_TRUE(h.dir.Exists("c/KESTRIX.LOG")) << h.console.text;
}

TEST(ConfigRun, ErrorsLeaveNoLogBehind) {
  struct Case {
    const char* what;
    std::optional<Lines> lines;  // none: no file at all
    int level;
    std::string console;
    int beeps;
  } cases[] = {
      {"missing file", std::nullopt, 255,
       "\nC:\\KESTRIX.CFG file is missing!\n"
       "Please consult the documentation for help on creating one.\n",
       0},
      {"nested BEGIN", kSettings + Lines{"BEGIN", "BEGIN"}, 245, kNestedBegin + At(9, "BEGIN"), 0},
      {"END before BEGIN", kSettings + Lines{"END"}, 245, kEarlyEnd + At(8, "END"), 0},
      {"FTPFEED outside", kSettings + Lines{"FTPFEED 1:234/5.0"}, 255,
       kFeedOutside + At(8, "FTPFEED 1:234/5.0"), 2},
      {"no FTPIN", Without(Complete(), "FTPIN"), 254, MissingInformation("FTPIN"), 0},
      {"bad address", Complete() + Lines{"NODE 1:40000/1.0 ; typo"}, 254,
       InvalidAddress("1:40000/1.0") + At(12, "NODE 1:40000/1.0"), 0},
      {"51 blocks", WithBlocks(51), 245, kTooManyFeeds + At(208, "BEGIN"), 0},
      {"no value", Complete() + Lines{"NETDIR   "}, 245,
       "Error: NETDIR has no value!\n" + At(12, "NETDIR"), 0},
  };
  for (const Case& c : cases) {
    testing::RunHarness h;
    // The directory NETDIR names is there, so its absence cannot be what ended the run.
    h.dir.MakeDir("c/DB/NETMAIL");
    if (c.lines) h.dir.Write("c/KESTRIX.CFG", Text(*c.lines));
    EXPECT_EQ(h.Run({"-PC:\\"}), c.level) << c.what;
    // The whole output is compared: after the banner and the opening message the error comes at
    // once, with nothing else of the run before or after it.
    EXPECT_EQ(h.console.text,
              testing::Banner() + "\nObtaining configuration information ...\n\n" + c.console)
        << c.what;
    EXPECT_EQ(h.console.beeps, c.beeps) << c.what;
    EXPECT_FALSE(h.dir.Exists("c/KESTRIX.LOG")) << c.what;
  }
}

// -K: every error with its line, what was read, every directory a run
// needs; the first error's errorlevel; nothing made, not even the lock.
TEST(ConfigRun, TheCheckListsEveryProblemAndChangesNothing) {
  // The first errorlevel met is kept, except that an unusable NETDIR raises a 1 to 245. In the
  // second case the END gives 245, and the missing SYSOP, which alone would give 254, leaves it
  // so. A missing FTPOUT alone gives 1. With an empty first block there are no feeds, and the
  // search for blocks that go unserved starts at slot 2, where it finds the full one.
  struct Case {
    const char* what;
    Lines lines;
    Lines dirs;  // made before the check
    int level;
    Lines shown;     // each must be on the console
    Lines notShown;  // none of these may be
  } cases[] = {
      {"a clean system",
       Complete() + Lines{"BEGIN", "FTPFEED 1:234/6.0", "FTPOUT C:\\FTP\\SIX", "SEND_CRASH",
                          "FTPIN C:\\FTP\\SIXIN", "FTPLOGIN six", "MAXUPLOAD 1K", "END"},
       {"c/DB/NETMAIL", "c/DB/PKT", "c/DB/QUEUE", "c/FTP/IN", "c/FTP/OUT", "c/FTP/SIX",
        "c/FTP/SIXIN"},
       0,
       {"Configuration C:\\KESTRIX.CFG as read:\n", "  SYSOP.......: Pat Doe\n",
        "  NODE........: 1:234/1.0\n", "Feed 2: 1:234/6.0, queue 00106I.006\n",
        "  takes.......: normal mail, crash\n", "  FTPLOGIN....: six\n",
        "  MAXUPLOAD...: 1024 bytes\n", "No problem found.\nErrorlevel 0.\n"},
       {"Problem"}},
      {"two errors and a missing keyword",
       Without(Complete(), "SYSOP") + Lines{"END", "SETTLE soon"},
       {"c/DB/NETMAIL", "c/DB/PKT", "c/DB/QUEUE", "c/FTP/IN", "c/FTP/OUT"},
       245,
       {kEarlyEnd + At(11, "END"),
        "Error: SETTLE wants a number of seconds from 0 to 86400, not \"soon\"!\n" +
            At(12, "SETTLE soon"),
        " Missing: SYSOP\n", "Errorlevel 245.\n"},
       {"No problem found."}},
      {"directories missing",
       Complete(),
       {"c/DB/PKT", "c/FTP/IN"},
       245,
       {"Problem: NETDIR C:\\DB\\NETMAIL is not there!\n",
        "Problem: QUEDIR C:\\DB\\QUEUE is not there!\n",
        "Problem: feed 1's FTPOUT C:\\FTP\\OUT is not there!\n", "Errorlevel 245.\n"},
       {"PKTDIR C:\\DB\\PKT is"}},
      {"a block after an empty one",
       kSettings + Lines{"BEGIN", "END"} + kBlock,
       {"c/DB/NETMAIL", "c/DB/PKT", "c/DB/QUEUE", "c/FTP/IN", "c/FTP/OUT"},
       1,
       {"No feed.\n",
        "Problem: the block of feed 2 is ignored, as an empty block before it ends the list of "
        "feeds!\nErrorlevel 1.\n"},
       {}},
      {"only an FTPOUT missing",
       Complete(),
       {"c/DB/NETMAIL", "c/DB/PKT", "c/DB/QUEUE", "c/FTP/IN"},
       1,
       {"Problem: feed 1's FTPOUT C:\\FTP\\OUT is not there!\nErrorlevel 1.\n"},
       {}},
  };
  for (const Case& c : cases) {
    testing::RunHarness h;
    h.dir.Write("c/KESTRIX.CFG", Text(c.lines));
    for (const std::string& d : c.dirs) h.dir.MakeDir(d);
    // Taken once the file and the directories are in place, so a difference afterwards can only
    // come from the program.
    const std::string before = h.dir.List("c");
    EXPECT_EQ(h.Run({"-PC:\\", "-K"}), c.level) << c.what << "\n" << h.console.text;
    // Looks for pieces of the output, as the full listing is long. Where a piece ends in
    // "Errorlevel 1." right after a problem, it also shows that no further problem came between.
    for (const std::string& s : c.shown)
      EXPECT_NE(h.console.text.find(s), std::string::npos) << c.what << ": " << s << "\n"
                                                           << h.console.text;
    for (const std::string& s : c.notShown)
      EXPECT_EQ(h.console.text.find(s), std::string::npos) << c.what << ": " << s;
    EXPECT_EQ(h.dir.List("c"), before) << c.what << ": no lock, no log, no file";
    EXPECT_FALSE(h.dir.Exists("c/KESTRIX.LOG")) << c.what;
  }
}

// The uploads' collection: SETTLE and XFERLOG outside a block, as a line's
// first word only; a path in their line names no other keyword.
TEST_F(ConfigTest, StaleIsReadOutsideABlockAsDays) {
  struct Case {
    Lines extra;
    int level;
    int days;
  } cases[] = {
      {{}, kReturned, -1},
      {{"STALE 3"}, kReturned, 3},
      {{"stale 0 ; every file"}, kReturned, 0},
      {{"REM STALE 5"}, kReturned, -1},
      {{"STALE 3651"}, 245, -1},
      {{"STALE week"}, 245, -1},
      {{"STALE"}, 245, -1},
  };
  for (const Case& c : cases) {
    // ReadConfig leaves StaleDays as it is when the file has no STALE line, so the value from the
    // case before would pass for this one's. A negative value means no warning; 0 is a valid
    // number of days.
    run.StaleDays = -1;
    const std::string label = c.extra.empty() ? "(none)" : c.extra.front();
    EXPECT_EQ(Read(kSettings + c.extra + kBlock), c.level) << label;
    // After a refusal the errorlevel is all that counts; what StaleDays then holds is not checked.
    if (c.level == kReturned) {
      EXPECT_EQ(run.StaleDays, c.days) << label;
    }
  }
  EXPECT_EQ(
      Read(kSettings + Lines{"BEGIN", "FTPFEED 1:234/5.0", "STALE 5", "FTPOUT C:\\OUT", "END"}),
      245);
  // The console is not cleared in this test and still holds the earlier cases' errors, so the
  // message is searched for and not compared.
  EXPECT_NE(h.console.text.find("Error: STALE belongs outside a BEGIN/END block!\n"),
            std::string::npos);
}

TEST_F(ConfigTest, SettleAndTransferLogAreReadOutsideABlock) {
  struct Case {
    const char* what;
    Lines extra;
    int level;
    int settle;
    const char* log;
  } cases[] = {
      {"neither", {}, kReturned, 120, ""},
      {"both", {"SETTLE 30", "XFERLOG C:\\LOG\\XFERLOG"}, kReturned, 30, "C:\\LOG\\XFERLOG"},
      {"in small letters, with a comment",
       {"settle 0 ; at once", "xferlog C:\\X"},
       kReturned,
       0,
       "C:\\X"},
      {"a path that holds other keywords",
       {"XFERLOG C:\\VENDOR\\NODE\\BEGIN.LOG"},
       kReturned,
       120,
       "C:\\VENDOR\\NODE\\BEGIN.LOG"},
      {"not the first word", {"REM SETTLE 5"}, kReturned, 120, ""},
      {"no number", {"SETTLE soon"}, 245, 120, ""},
      {"too long", {"SETTLE 86401"}, 245, 120, ""},
      {"none at all", {"SETTLE"}, 245, 120, ""},
  };
  for (const Case& c : cases) {
    // Neither keyword is in kSettings, and a read without them changes neither value, so both are
    // put back to what the "neither" case expects.
    run.SettleSeconds = 120;
    run.TransferLogPath.clear();
    EXPECT_EQ(Read(kSettings + c.extra + kBlock), c.level) << c.what;
    if (c.level != kReturned) continue;
    EXPECT_EQ(run.SettleSeconds, c.settle) << c.what;
    EXPECT_EQ(run.TransferLogPath, c.log) << c.what;
    // A path may hold END, NODE or BEGIN: had one of them been acted on, the block would be out of
    // sequence or the feeds miscounted.
    EXPECT_EQ(FeedCount(run), 1) << c.what;
  }
  EXPECT_EQ(
      Read(kSettings + Lines{"BEGIN", "FTPFEED 1:234/5.0", "SETTLE 5", "FTPOUT C:\\OUT", "END"}),
      245);
  EXPECT_NE(h.console.text.find("Error: SETTLE belongs outside a BEGIN/END block!\n"),
            std::string::npos);
}

// MAXUPLOAD outside a block sets the run's limit, inside one the feed's,
// which overrides it; a line's first word only, its line used up there.
TEST_F(ConfigTest, MaxUploadIsReadAsASizeForTheRunOrOneFeed) {
  // For the run 0 means no limit. For a feed 0 also means no limit and so lifts the run's, while
  // -1 means the block gave none and the run's applies. The largest size is 2 to the 50th: with G
  // the number may be up to 2 to the 20th, so 1048576G passes and 1048577G does not. The twenty
  // nines are refused by their length, before a conversion that would overflow.
  struct Case {
    const char* what;
    Lines outside, inside;
    int level;
    // 64 bits, as 2G is 2147483648, one more than a 32-bit int holds; the expected value is
    // shifted as an int64_t for the same reason.
    std::int64_t run, feed;
  } cases[] = {
      {"none", {}, {}, kReturned, 0, -1},
      {"bytes", {"MAXUPLOAD 1000000"}, {}, kReturned, 1000000, -1},
      {"K, small letters, a comment", {"maxupload 64k ; small"}, {}, kReturned, 65536, -1},
      {"M", {"MAXUPLOAD 20M"}, {}, kReturned, 20 << 20, -1},
      {"G", {"MAXUPLOAD 2G"}, {}, kReturned, std::int64_t{2} << 30, -1},
      {"the feed's overrides", {"MAXUPLOAD 1M"}, {"MAXUPLOAD 5M"}, kReturned, 1 << 20, 5 << 20},
      {"the feed's lifts it", {"MAXUPLOAD 1M"}, {"MAXUPLOAD none"}, kReturned, 1 << 20, 0},
      {"the feed's alone", {}, {"MAXUPLOAD 300"}, kReturned, 0, 300},
      {"not the first word", {"REM MAXUPLOAD 5"}, {}, kReturned, 0, -1},
      {"the largest", {"MAXUPLOAD 1048576G"}, {}, kReturned, std::int64_t{1} << 50, -1},
      {"too large", {"MAXUPLOAD 1048577G"}, {}, 245, 0, -1},
      {"far too large", {"MAXUPLOAD 99999999999999999999"}, {}, 245, 0, -1},
      {"zero", {"MAXUPLOAD 0"}, {}, 245, 0, -1},
      {"negative", {"MAXUPLOAD -5"}, {}, 245, 0, -1},
      {"a word", {"MAXUPLOAD big"}, {}, 245, 0, -1},
      {"another suffix", {"MAXUPLOAD 5T"}, {}, 245, 0, -1},
      {"a suffix alone", {"MAXUPLOAD K"}, {}, 245, 0, -1},
      {"nothing", {"MAXUPLOAD"}, {}, 245, 0, -1},
  };
  for (const Case& c : cases) {
    // The run's limit would otherwise carry over from the case before. The feed's needs no reset,
    // as BEGIN gives the slot a new record with -1.
    run.MaxUpload = 0;
    h.console.text.clear();
    const Lines block =
        Lines{"BEGIN", "FTPFEED 1:234/5.0"} + c.inside + Lines{"FTPOUT C:\\FTP\\OUT", "END"};
    EXPECT_EQ(Read(kSettings + c.outside + block), c.level) << c.what;
    if (c.level != kReturned) {
      // Relies on the refused cases having their line outside the block; one with its line inside
      // would find this list empty.
      const std::string& line = c.outside.front();
      // "MAXUPLOAD " is ten characters. The bare keyword has nine, and substr(10) on it would
      // throw, so its value is set to "" here. The message quotes the value as typed, not in
      // capitals.
      const std::string value = line.size() > 10 ? line.substr(10) : "";
      EXPECT_NE(h.console.text.find("Error: MAXUPLOAD wants a size in bytes (or with K, M or G) "
                                    "or NONE, not \"" +
                                    value + "\"!\n"),
                std::string::npos)
          << c.what << "\n"
          << h.console.text;
      continue;
    }
    EXPECT_EQ(run.MaxUpload, c.run) << c.what;
    EXPECT_EQ(run.Feed(1).MaxUpload, c.feed) << c.what;
    EXPECT_EQ(FeedCount(run), 1) << c.what;
  }
}

// A feed's FTP login: the first word of its line, inside a block, and its
// value is no keyword ("fend" closes nothing).
TEST_F(ConfigTest, FtpLoginIsReadInsideABlockAsOneWord) {
  // The value is the whole rest of the line, not its second word, so "f1 f2" is refused and not
  // shortened to f1. Tabs have become blanks by then, which makes "f1", a tab and "f2" two words
  // as well.
  struct Case {
    const char* what;
    Lines block;
    int level;
    const char* login;
  } const cases[] = {
      {"none", {"BEGIN", "FTPFEED 1:234/5.0", "FTPOUT C:\\OUT", "END"}, kReturned, ""},
      {"given",
       {"BEGIN", "FTPFEED 1:234/5.0", "FTPLOGIN f101", "FTPOUT C:\\OUT", "END"},
       kReturned,
       "f101"},
      {"a keyword's letters, a comment",
       {"BEGIN", "FTPFEED 1:234/5.0", "ftplogin fend ; END", "FTPOUT C:\\OUT", "END"},
       kReturned,
       "fend"},
      {"not the first word",
       {"BEGIN", "FTPFEED 1:234/5.0", "REM FTPLOGIN f1", "FTPOUT C:\\OUT", "END"},
       kReturned,
       ""},
      {"outside a block",
       {"FTPLOGIN f101", "BEGIN", "FTPFEED 1:234/5.0", "FTPOUT C:\\OUT", "END"},
       245,
       ""},
      {"no value", {"BEGIN", "FTPFEED 1:234/5.0", "FTPLOGIN", "FTPOUT C:\\OUT", "END"}, 245, ""},
      {"two words",
       {"BEGIN", "FTPFEED 1:234/5.0", "FTPLOGIN f1 f2", "FTPOUT C:\\OUT", "END"},
       245,
       ""},
      {"a tab",
       {"BEGIN", "FTPFEED 1:234/5.0", "FTPLOGIN f1\tf2", "FTPOUT C:\\OUT", "END"},
       245,
       ""},
  };
  for (const Case& c : cases) {
    h.console.text.clear();
    EXPECT_EQ(Read(kSettings + c.block), c.level) << c.what;
    if (c.level != kReturned) continue;
    EXPECT_EQ(FeedCount(run), 1) << c.what;
    EXPECT_EQ(run.Feed(1).FTPLogin, c.login) << c.what;
    // FTPOUT stands after FTPLOGIN in the block, so its path shows that the block was still open
    // once the login had been read.
    EXPECT_EQ(run.Feed(1).FTPOutPath, "C:\\OUT") << c.what;
  }
  // Outside a block the place is complained of first, whatever the value. The read below has its
  // line inside a block and so reaches the check of the value, whose message quotes both words.
  EXPECT_EQ(Read(kSettings + Lines{"FTPLOGIN f1"} + kBlock), 245);
  EXPECT_NE(h.console.text.find("Error: FTPLOGIN belongs inside a BEGIN/END block!\n"),
            std::string::npos)
      << h.console.text;
  EXPECT_EQ(Read(kSettings + Lines{"BEGIN", "FTPLOGIN a b", "END"}), 245);
  EXPECT_NE(
      h.console.text.find("Error: FTPLOGIN wants the feed's FTP login, one word, not \"a b\"!\n"),
      std::string::npos)
      << h.console.text;
}

}  // namespace
}  // namespace kestrix
