// Packet export, run end to end on a scratch D'Bridge tree.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "support/tree.h"

namespace kestrix {
namespace {

using testing::FaultFileSystem;
using testing::FeedSetup;
using testing::FsOp;

const char kArrow[] = " \x10 ";
const char kQueue1[] = "c/pkt/Q-00106I.005";
const char kPacketN1[] = "c/pkt/N-00106I.005";
const std::string kPacketData =
    std::string("\x02\x00", 2) + "netmail packet" + std::string(60, '\x07');

// The scratch tree, with empty ArcMail histories for the feeds used here,
// so that the queue export stage has nothing to say but that it found
// nothing.
struct Tree : testing::Tree {
  Tree() {
    h.dir.Write("c/db/0000fffc.INF", "");
    h.dir.Write("c/db/0000fffb.INF", "");
  }

  // A stored message whose header bytes all differ, with the given attribute.
  std::string Message(std::uint16_t attrib, std::size_t textSize = 20) {
    std::string m(190 + textSize, '\0');
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<char>(i * 11 + 3);
    m[186] = static_cast<char>(attrib & 0xFF);
    m[187] = static_cast<char>(attrib >> 8);
    return m;
  }
  void WriteMessage(int n, std::uint16_t attrib) {
    h.dir.Write("c/netmail/" + std::to_string(n) + ".MSG", Message(attrib));
  }
  // The attribute word of a message, or -1 when it is gone.
  int Attrib(int n) {
    std::string m = h.dir.Read("c/netmail/" + std::to_string(n) + ".MSG");
    if (m == "<missing>") return -1;
    return static_cast<unsigned char>(m[186]) | static_cast<unsigned char>(m[187]) << 8;
  }

  // The names in an outbound directory.
  std::vector<std::string> Outbound(const std::string& dir = "c/ftp/out1") {
    std::vector<std::string> names;
    std::istringstream in(h.dir.List(dir));
    std::string n;
    while (in >> n) names.push_back(n);
    return names;
  }
};

class PacketsTest : public ::testing::Test, public Tree {};

bool PacketNameForm(const std::string& name) {
  return std::regex_match(name, std::regex("[0-3][0-9][0-2][0-9][0-5][0-9][0-9][0-9]\\.PKT"));
}

TEST_F(PacketsTest, OneCopyOfThePacketMarksEveryMessageOfItsFlavour) {
  Config();
  h.dir.Write(kPacketN1, kPacketData);
  h.dir.Write(kQueue1,
              "N M P10 1:234/1.0 1:234/5.0\r\nN M K11 1:234/1.0 1:234/5.0\r\n"
              "N M P12 1:234/1.0 1:234/5.0\r\n");
  WriteMessage(10, 0x0101);
  WriteMessage(11, 0x0181);
  WriteMessage(12, 0x0100);
  std::string before12 = h.dir.Read("c/netmail/12.MSG");

  EXPECT_EQ(h.Run({}), 0);

  std::vector<std::string> out = Outbound();
  ASSERT_EQ(out.size(), 1u) << h.dir.List("c/ftp/out1");
  EXPECT_TRUE(PacketNameForm(out[0])) << out[0];
  EXPECT_EQ(h.dir.Read("c/ftp/out1/" + out[0]), kPacketData);
  EXPECT_FALSE(h.dir.Exists(kPacketN1));
  EXPECT_FALSE(h.dir.Exists(kQueue1));
  EXPECT_EQ(Attrib(10), 0x0109);
  EXPECT_EQ(Attrib(11), -1) << "kill-sent: deleted";
  EXPECT_EQ(Attrib(12), 0x0108);
  std::string after12 = h.dir.Read("c/netmail/12.MSG");
  before12[186] = '\x08';
  EXPECT_EQ(after12, before12) << "only the sent bit changes";

  std::string outbound = "Outbound N-Pkt " + out[0] + kArrow + "C:\\FTP\\OUT1, 76b";
  EXPECT_EQ(ConsoleAfterReport(), outbound + "\nNo outbound X-Mail found.\n");
  EXPECT_EQ(LogAfterReport(), outbound + "\nNo outbound X-Mail found.\nEnd\n");
}

TEST_F(PacketsTest, TestModeCopiesForEveryLineAndChangesNothing) {
  Config();
  h.dir.Write(kPacketN1, kPacketData);
  std::string queue =
      "N M P10 1:234/1.0 1:234/5.0\r\nN M K11 1:234/1.0 1:234/5.0\r\n"
      "N M P12 1:234/1.0 1:234/5.0\r\n";
  h.dir.Write(kQueue1, queue);
  WriteMessage(10, 0x0101);
  WriteMessage(11, 0x0181);
  WriteMessage(12, 0x0100);

  EXPECT_EQ(h.Run({"-T"}), 0);

  std::vector<std::string> out = Outbound();
  ASSERT_EQ(out.size(), 3u) << "three copies under three names";
  std::string expected;
  for (const std::string& name : out) {
    EXPECT_TRUE(PacketNameForm(name)) << name;
    EXPECT_EQ(h.dir.Read("c/ftp/out1/" + name), kPacketData);
  }
  EXPECT_EQ(h.dir.Read(kPacketN1), kPacketData);
  EXPECT_EQ(h.dir.Read(kQueue1), queue);
  EXPECT_EQ(Attrib(10), 0x0101);
  EXPECT_EQ(Attrib(11), 0x0181);
  EXPECT_EQ(Attrib(12), 0x0100);
  // The names come in the order the copies were made; the listing is sorted.
  std::string console = ConsoleAfterReport();
  std::regex line(
      "Outbound N-Pkt ([0-9]{8}\\.PKT) \x10 C:\\\\FTP\\\\OUT1, 76b\nTest Mode Active!\n");
  auto begin = std::sregex_iterator(console.begin(), console.end(), line);
  EXPECT_EQ(std::distance(begin, std::sregex_iterator()), 3) << console;
  EXPECT_EQ(std::count(console.begin(), console.end(), '\n'), 7) << console;
  std::string log = LogAfterReport();
  EXPECT_EQ(
      std::distance(std::sregex_iterator(log.begin(), log.end(), line), std::sregex_iterator()), 3)
      << log;
}

TEST_F(PacketsTest, FlavoursAreExportedAsTheFeedAllows) {
  struct Case {
    bool crash, imm;
    bool c, i;  // whether the C and I messages go
  } cases[] = {{false, false, false, false},
               {true, false, true, false},
               {false, true, false, true},
               {true, true, true, true}};
  for (const Case& k : cases) {
    Tree t;
    FeedSetup feed;
    feed.crash = k.crash;
    feed.imm = k.imm;
    t.Config({feed});
    t.h.dir.Write("c/pkt/C-00106I.005", "crash");
    t.h.dir.Write("c/pkt/I-00106I.005", "immediate");
    t.h.dir.Write(kQueue1,
                  "C M P20 1:234/1.0 1:234/5.0\r\nI M P21 1:234/1.0 1:234/5.0\r\n"
                  "n M P22 1:234/1.0 1:234/5.0\r\nX M P23 1:234/1.0 1:234/5.0\r\n\r\n");
    for (int n : {20, 21, 22, 23}) t.WriteMessage(n, 0);
    int level = t.h.Run({});
    std::string label = std::string(k.crash ? "crash " : "") + (k.imm ? "imm" : "");
    EXPECT_EQ(t.Attrib(20), k.c ? 8 : 0) << label;
    EXPECT_EQ(t.Attrib(21), k.i ? 8 : 0) << label;
    EXPECT_EQ(t.Attrib(22), 0) << "a small n is no flavour: " << label;
    EXPECT_EQ(t.Attrib(23), 0) << label;
    EXPECT_EQ(t.h.dir.Exists("c/pkt/C-00106I.005"), !k.c) << label;
    EXPECT_EQ(t.h.dir.Exists("c/pkt/I-00106I.005"), !k.i) << label;
    EXPECT_EQ(t.Outbound().size(), static_cast<std::size_t>(k.c + k.i)) << label;
    EXPECT_EQ(level, k.c || k.i ? 0 : 2) << label;
    // The lines of what went out leave the file, and so does the empty one.
    EXPECT_EQ(t.h.dir.Read(kQueue1), std::string(k.c ? "" : "C M P20 1:234/1.0 1:234/5.0\r\n") +
                                         (k.i ? "" : "I M P21 1:234/1.0 1:234/5.0\r\n") +
                                         "n M P22 1:234/1.0 1:234/5.0\r\nX M P23 1:234/1.0 "
                                         "1:234/5.0\r\n")
        << label;
  }
}

TEST_F(PacketsTest, FileAttachesAreCopiedAndNeverDeleted) {
  Config();
  std::string attach(5000, 'z');
  h.dir.Write("c/files/nodediff.z51", attach);
  h.dir.Write(kQueue1, "N T C:\\FILES\\NODEDIFF.Z51 NODEDIFF.Z51\r\n");
  WriteMessage(10, 0);

  EXPECT_EQ(h.Run({}), 0);
  EXPECT_EQ(h.dir.Read("c/ftp/out1/NODEDIFF.Z51"), attach);
  EXPECT_EQ(h.dir.Read("c/files/nodediff.z51"), attach);
  EXPECT_EQ(Attrib(10), 0) << "no message is touched for an attach";
  EXPECT_FALSE(h.dir.Exists(kQueue1));
  std::string line = "Outbound F_Attach: C:\\FILES\\NODEDIFF.Z51 copied to C:\\FTP\\OUT1, 5000b";
  EXPECT_EQ(ConsoleAfterReport(), line + "\nNo outbound X-Mail found.\n");
  EXPECT_EQ(LogAfterReport(), line + "\nNo outbound X-Mail found.\nEnd\n");
}

TEST(Packets, AnAttachThatCannotBeOpenedIsAWarningAndStaysQueuedWhileItIsThere) {
  struct Case {
    std::string line;
    std::string source;
    const char* file;  // nullptr: the file is gone
    std::string kept;  // "<missing>": the queue file is deleted
  } cases[] = {
      {"N T C:\\FILES\\GONE.ZIP GONE.ZIP", "C:\\FILES\\GONE.ZIP", nullptr, "<missing>"},
      {"N T C:\\FILES\\LOCKED.ZIP LOCKED.ZIP", "C:\\FILES\\LOCKED.ZIP", "c/files/LOCKED.ZIP",
       "N T C:\\FILES\\LOCKED.ZIP LOCKED.ZIP\r\n"},
      // Its directory is not there (a share not mounted), or its drive is
      // not mapped: nothing says the file is gone, and it may come back.
      {"N T C:\\SHARE\\A.ZIP A.ZIP", "C:\\SHARE\\A.ZIP", nullptr, "N T C:\\SHARE\\A.ZIP A.ZIP\r\n"},
      {"N T Q:\\FILES\\A.ZIP A.ZIP", "Q:\\FILES\\A.ZIP", nullptr, "N T Q:\\FILES\\A.ZIP A.ZIP\r\n"},
  };
  for (const Case& k : cases) {
    Tree t;
    t.Config();
    t.h.dir.Write(kQueue1, k.line + "\r\n");
    if (k.file) {
      t.h.dir.Write(k.file, "in use");
      // Another program holds it: it is there, but it cannot be opened now.
      t.h.fs.Arm(FaultFileSystem::Failing(FsOp::Open, 1, 5, "LOCKED.ZIP"));
    }
    EXPECT_EQ(t.h.Run({}), 2) << k.line;
    EXPECT_EQ(t.ConsoleAfterReport(),
              "\nUnable to open " + k.source +
                  "!\nRegenerate your D'Bridge outbound Queue!\n"
                  "Does this file still exists?\nNo outbound packets found.\nNo outbound X-Mail "
                  "found.\n")
        << k.line;
    EXPECT_EQ(t.LogAfterReport(), "Unable to open " + k.source +
                                      "!\nRegenerate your D'Bridge outbound Queue!\n"
                                      "Does this file still exist?\nNo outbound packets found "
                                      "for.\nNo outbound X-Mail found.\nEnd\n")
        << k.line;
    EXPECT_EQ(t.h.dir.Read(kQueue1), k.kept) << k.line;
    EXPECT_EQ(t.h.dir.List("c/ftp/out1"), "") << k.line;
  }
}

// ---------------------------------------------------------------- D'Bridge at work

// D'Bridge adds a message as it goes: the stored message, then the packed
// message onto the end of its packet, then its line onto the end of the
// queue file. Here it adds message 3 once the run has copied the packet and
// before it has read the whole queue file.
struct MailerAtWork : ::testing::Test, Tree {
  const std::string line1 = "N M P1 1:234/1.0 1:234/5.0\r\n",
                    line2 = "N M P2 1:234/1.0 1:234/5.0\r\n",
                    line3 = "N M P3 1:234/1.0 1:234/5.0\r\n";
  void SetUp() override {
    Config();
    h.dir.Write(kPacketN1, kPacketData);
    h.dir.Write(kQueue1, line1 + line2);
    WriteMessage(1, 0);
    WriteMessage(2, 0);
  }
  void Append(const std::string& relative, const std::string& bytes) {
    std::ofstream(h.dir.Path() / relative, std::ios::binary | std::ios::app) << bytes;
  }
  void AddMessage3() {
    WriteMessage(3, 0);
    Append(kPacketN1, "message 3");
    Append(kQueue1, line3);
  }
};

TEST_F(MailerAtWork, APacketAddedToAfterItsCopyGoesWholeWithTheNextRun) {
  int closes = 0;
  h.fs.before = [&](FsOp op, const std::string& path) {
    // The second close of the packet ends its copy (the first, a look).
    if (op == FsOp::Close && path == "C:\\PKT\\N-00106I.005" && ++closes == 2) AddMessage3();
  };
  EXPECT_EQ(h.Run({"-D"}), 2) << h.console.text;
  ASSERT_EQ(closes, 2);
  // Message 3 was read from the queue file in this run; its packet's copy
  // does not hold it. Nothing of the packet went, nothing is marked.
  EXPECT_EQ(Attrib(3), 0);
  EXPECT_EQ(Attrib(1), 0);
  EXPECT_EQ(Outbound(), std::vector<std::string>{});
  EXPECT_EQ(h.dir.Read(kQueue1), line1 + line2 + line3);
  EXPECT_NE(ConsoleAfterReport().find(
                "C:\\PKT\\N-00106I.005 changed while it was exported; it stays queued for the "
                "next run.\n"),
            std::string::npos)
      << ConsoleAfterReport();
  EXPECT_EQ(ConsoleAfterReport().find("Outbound N-Pkt"), std::string::npos)
      << "no line tells of the copy that did not go";

  h.fs.before = nullptr;
  EXPECT_EQ(h.Run({}), 0);
  std::vector<std::string> out = Outbound();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(h.dir.Read("c/ftp/out1/" + out[0]), kPacketData + "message 3");
  for (int n : {1, 2, 3}) EXPECT_EQ(Attrib(n), 0x0008) << n;
  EXPECT_FALSE(h.dir.Exists(kQueue1));
  EXPECT_FALSE(h.dir.Exists(kPacketN1));
}

TEST_F(MailerAtWork, ALineAddedWhileTheRunCommitsStaysQueued) {
  bool added = false;
  h.fs.before = [&](FsOp op, const std::string&) {
    // The first group flush: the copies are staged, the queue file read.
    if (op == FsOp::Flush && !added) {
      added = true;
      WriteMessage(3, 0);
      Append(kQueue1, line3);
    }
  };
  EXPECT_EQ(h.Run({}), 0) << h.console.text;
  ASSERT_TRUE(added);
  EXPECT_EQ(h.dir.Read(kQueue1), line3) << "the lines that went leave, the new one stays";
  EXPECT_EQ(Attrib(1), 0x0008);
  EXPECT_EQ(Attrib(2), 0x0008);
  EXPECT_EQ(Attrib(3), 0);
}

#ifndef _WIN32
// D'Bridge makes a new queue file once the old one is taken aside, and has
// it open as the rewrite puts the old one's lines back under the name: the
// line it writes then goes into the file the rewrite replaces, which has no
// name any more. It is added to the file under the name.
TEST_F(MailerAtWork, ALineWrittenIntoTheQueueFileTheRewriteReplacesIsKept) {
  const std::string line4 = "N M P4 1:234/1.0 1:234/5.0\r\n";
  const std::string queue = (h.dir.Path() / kQueue1).string();
  int looks = 0, writer = -1;
  bool replaced = false, wrote = false;
  h.fs.before = [&](FsOp op, const std::string& path) {
    // The next call after the rewrite's rename: D'Bridge writes its line
    // and closes the file.
    if (replaced && !wrote) {
      wrote = ::write(writer, line4.data(), line4.size()) == static_cast<ssize_t>(line4.size());
      ::close(writer);
    }
    // The second look at the name alone: the rewrite's (the first, the
    // take-aside's).
    if (op == FsOp::OpenAlone && path == "C:\\PKT\\Q-00106I.005" && ++looks == 2) {
      WriteMessage(3, 0);
      h.dir.Write(kQueue1, line3);
      writer = ::open(queue.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    }
    if (op == FsOp::Rename && writer >= 0 && path == "C:\\PKT\\Q-00106I.005") replaced = true;
  };
  EXPECT_EQ(h.Run({}), 0) << h.console.text;
  ASSERT_GE(looks, 2);
  ASSERT_TRUE(wrote);
  EXPECT_EQ(h.dir.Read(kQueue1), line3 + line4) << "both lines D'Bridge wrote stay queued";
  EXPECT_EQ(Attrib(1), 0x0008);
  EXPECT_EQ(Attrib(2), 0x0008);
}
#endif

// A packet that cannot be deleted (a packet directory that may not be
// written) would go out with every run, its messages with it: it is not
// exported at all, and every run says why.
TEST_F(MailerAtWork, APacketThatCannotBeDeletedIsNotExported) {
  h.fs.refuseRemoval = "N-00106I.005";
  EXPECT_EQ(h.Run({}), 2) << "nothing went";
  EXPECT_EQ(h.Run({}), 2);
  EXPECT_NE(LogAfterReport().find("WARNING: Can't delete Packet C:\\PKT\\N-00106I.005\n"
                                  "It stays queued, and nothing of it is exported.\n"),
            std::string::npos)
      << LogAfterReport();
  EXPECT_EQ(Outbound(), std::vector<std::string>{});
  EXPECT_EQ(Attrib(1), 0);
  EXPECT_EQ(h.dir.Read(kQueue1), line1 + line2);
  EXPECT_EQ(h.dir.Read(kPacketN1), kPacketData);
}

// Two attaches of one name for a feed: the second waits in the queue until
// the feed has fetched the first, rather than replace it in the outbound
// directory unfetched (it would be lost to the feed: its line would be gone).
TEST(Packets, ASecondAttachOfOneNameWaitsUntilTheFeedHasFetchedTheFirst) {
  Tree t;
  t.Config();
  t.h.dir.Write("c/files/A.ZIP", "attach");
  t.h.dir.Write("c/files/NEW/A.ZIP", "a newer attach");
  t.h.dir.Write(kPacketN1, kPacketData);
  t.WriteMessage(10, 0);
  const std::string second = "N T C:\\FILES\\NEW\\A.ZIP A.ZIP\r\n";
  t.h.dir.Write(kQueue1, "N T C:\\FILES\\A.ZIP A.ZIP\r\nN M P10 1:234/1.0 1:234/5.0\r\n" + second);
  EXPECT_EQ(t.h.Run({}), 0) << t.h.console.text;
  EXPECT_EQ(t.h.dir.Read("c/ftp/out1/A.ZIP"), "attach");
  EXPECT_NE(t.h.console.text.find("C:\\FTP\\OUT1\\A.ZIP is not fetched yet; C:\\FILES\\NEW\\A.ZIP "
                                  "stays queued for the next run.\n"),
            std::string::npos)
      << t.h.console.text;
  EXPECT_EQ(t.Attrib(10), 0x0008);
  EXPECT_EQ(t.h.dir.Read(kQueue1), second);
  EXPECT_FALSE(t.h.dir.Exists(kPacketN1));
  // Not fetched yet: it still waits.
  t.h.Run({});
  EXPECT_EQ(t.h.dir.Read("c/ftp/out1/A.ZIP"), "attach");
  EXPECT_EQ(t.h.dir.Read(kQueue1), second);
  // Fetched: the second goes.
  std::filesystem::remove(t.h.dir.Path() / "c/ftp/out1/A.ZIP");
  EXPECT_EQ(t.h.Run({}), 0) << t.h.console.text;
  EXPECT_EQ(t.h.dir.Read("c/ftp/out1/A.ZIP"), "a newer attach");
  EXPECT_FALSE(t.h.dir.Exists(kQueue1)) << "every line went";
}

TEST(Packets, QueueFilesAndPacketsThatCannotBeOpenedStopTheRun) {
  struct Case {
    const char* blocked;  // made a directory, which cannot be opened as a file
    int level;
    const char* path;
  } cases[] = {{kQueue1, 253, "C:\\PKT\\Q-00106I.005"}, {kPacketN1, 252, "C:\\PKT\\N-00106I.005"}};
  for (const Case& c : cases) {
    Tree t;
    t.Config();
    if (c.level == 252) t.h.dir.Write(kQueue1, "N M P10 1:234/1.0 1:234/5.0\r\n");
    t.WriteMessage(10, 0);
    t.h.dir.MakeDir(c.blocked);
    EXPECT_EQ(t.h.Run({}), c.level);
    std::string lines =
        std::string("Unable to open ") + c.path + "!\nRegenerate your D'Bridge outbound Queue!\n";
    EXPECT_EQ(t.ConsoleAfterReport(), "\n" + lines);
    EXPECT_EQ(t.LogAfterReport(),
              lines + "Exiting with errorlevel = " + std::to_string(c.level) + "\n");
    EXPECT_EQ(t.Attrib(10), 0);
  }
}

// A file that D'Bridge holds open, so that it cannot be read (Windows
// refuses the open), is busy, not broken: it stays queued for the next run
// with a plain line, and the run goes on with the rest. (The packet and
// queue files used to stop the run with 252 and 253 and tell the sysop to
// rebuild a queue that was fine.) Held by a fault on every host, and under
// Windows by a real open that shares nothing.
TEST(Packets, AFileHeldByAnotherProgramStaysQueuedAndTheRunGoesOn) {
  struct Case {
    const char* label;
    const char* held;  // the host file held
    const char* path;  // its DOS path, as the line says
    const char* says;
    bool real;  // held by an open that shares nothing (Windows only)
  } cases[] = {
      {"packet", kPacketN1, "C:\\PKT\\N-00106I.005", "it stays queued for the next run.", false},
      {"packet queue file", kQueue1, "C:\\PKT\\Q-00106I.005",
       "its items stay queued for the next run.", false},
      {"general queue file", "c/queue/Q-00106I.005", "C:\\QUEUE\\Q-00106I.005",
       "its items stay queued for the next run.", false},
#ifdef _WIN32
      {"packet, held under Windows", kPacketN1, "C:\\PKT\\N-00106I.005",
       "it stays queued for the next run.", true},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Tree t;
    t.Config();
    t.h.dir.Write("c/files/A.ZIP", "attach");
    t.h.dir.Write("c/files/B.ZIP", "transfer");
    t.h.dir.Write(kPacketN1, kPacketData);
    const std::string queue = "N M P10 1:234/1.0 1:234/5.0\r\nN T C:\\FILES\\A.ZIP A.ZIP\r\n";
    t.h.dir.Write(kQueue1, queue);
    const std::string general = "N T C:\\FILES\\B.ZIP B.ZIP\r\n";
    t.h.dir.Write("c/queue/Q-00106I.005", general);
    t.WriteMessage(10, 0);
#ifdef _WIN32
    HANDLE hold = INVALID_HANDLE_VALUE;
    if (c.real) {
      hold = CreateFileW((t.h.dir.Path() / c.held).wstring().c_str(), GENERIC_READ, 0, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(hold, INVALID_HANDLE_VALUE);
    }
#endif
    if (!c.real) {
      const std::string part = std::string(c.path).substr(2);  // "\PKT\N-00106I.005"
      t.h.fs.Arm(FaultFileSystem::Failing(FsOp::Open, 1, host::DOS_SHARING_VIOLATION, part));
    }
    const int level = t.h.Run({});
#ifdef _WIN32
    if (hold != INVALID_HANDLE_VALUE) CloseHandle(hold);
#endif
    t.h.fs.Disarm();
    EXPECT_TRUE(level == 0 || level == 1) << level << "\n" << t.h.console.text;
    EXPECT_NE(t.h.console.text.find(std::string(c.path) + " is held by another program; " + c.says),
              std::string::npos)
        << t.h.console.text;
    EXPECT_EQ(t.h.console.text.find("Regenerate"), std::string::npos) << t.h.console.text;
    EXPECT_EQ(t.h.dir.Read(c.held), std::string(c.held) == kPacketN1 ? kPacketData
                                    : std::string(c.held) == kQueue1 ? queue
                                                                     : general)
        << "held, it stays as it was";
    // What the held file does not stand in the way of went.
    const bool packetWent = std::string(c.held) != kPacketN1 && std::string(c.held) != kQueue1;
    EXPECT_EQ(t.Attrib(10), packetWent ? 0x0008 : 0);
    EXPECT_EQ(t.h.dir.Read("c/ftp/out1/A.ZIP"),
              std::string(c.held) == kQueue1 ? "<missing>" : "attach");
    EXPECT_EQ(t.h.dir.Read("c/ftp/out1/B.ZIP"),
              std::string(c.held) == "c/queue/Q-00106I.005" ? "<missing>" : "transfer");
    // No longer held: it goes with the next run.
    EXPECT_TRUE(t.h.Run({}) <= 1) << t.h.console.text;
    EXPECT_EQ(t.Attrib(10), 0x0008);
    EXPECT_EQ(t.h.dir.Read("c/ftp/out1/A.ZIP"), "attach");
    EXPECT_EQ(t.h.dir.Read("c/ftp/out1/B.ZIP"), "transfer");
  }
}

#ifdef _WIN32
// What KESTRIX only reads it opens to read, sharing everything: D'Bridge's
// own open of its packet, which lets others read but not write, goes on
// while the packet is copied. (The copy opened its source to read and
// write, and D'Bridge's open was refused until it was done.)
TEST(Packets, DBridgesOpenThatRefusesWritersGoesOnWhileItsPacketIsCopied) {
  Tree t;
  t.Config();
  t.h.dir.Write(kPacketN1, kPacketData);
  t.h.dir.Write(kQueue1, "N M P10 1:234/1.0 1:234/5.0\r\n");
  t.WriteMessage(10, 0);
  const std::wstring packet = (t.h.dir.Path() / kPacketN1).wstring();
  int opens = 0;
  bool tried = false;
  DWORD refused = 0;
  t.h.fs.before = [&](FsOp op, const std::string& path) {
    if (path != "C:\\PKT\\N-00106I.005") return;
    // The second open is the copy's (the first, a look); the next call on
    // the packet finds it open.
    if (op == FsOp::Open) {
      ++opens;
      return;
    }
    if (opens < 2 || tried) return;
    tried = true;
    HANDLE h = CreateFileW(packet.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
      refused = GetLastError();
    else
      CloseHandle(h);
  };
  EXPECT_EQ(t.h.Run({}), 0) << t.h.console.text;
  ASSERT_TRUE(tried);
  EXPECT_EQ(refused, 0u) << "D'Bridge's open was refused";
  EXPECT_EQ(t.Attrib(10), 0x0008);
}
#endif

#ifdef _WIN32
// A feed downloading a file of an attach's name holds it open: the attach
// waits for it as for any file the feed has not fetched, and the run ends
// as any other. (Its copy replaced the file and Windows refused the rename:
// "Runtime error 005", every run until the download ended.)
TEST(Packets, AnAttachWhoseNameAFeedIsDownloadingWaitsAndTheRunEndsWell) {
  Tree t;
  t.Config();
  t.h.dir.Write("c/files/A9.DAT", "the second A9.DAT");
  t.h.dir.Write("c/ftp/out1/A9.DAT", "the first A9.DAT");
  t.h.dir.Write(kPacketN1, kPacketData);
  const std::string attach = "N T C:\\FILES\\A9.DAT A9.DAT\r\n";
  t.h.dir.Write(kQueue1, attach + "N M P10 1:234/1.0 1:234/5.0\r\n");
  t.WriteMessage(10, 0);
  HANDLE download =
      CreateFileW((t.h.dir.Path() / "c/ftp/out1/A9.DAT").wstring().c_str(), GENERIC_READ,
                  FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(download, INVALID_HANDLE_VALUE);
  const int level = t.h.Run({});
  CloseHandle(download);
  EXPECT_EQ(level, 0) << t.h.console.text;
  EXPECT_EQ(t.h.console.text.find("Runtime error"), std::string::npos) << t.h.console.text;
  EXPECT_EQ(t.h.dir.Read("c/ftp/out1/A9.DAT"), "the first A9.DAT");
  EXPECT_EQ(t.h.dir.Read(kQueue1), attach) << "the packet went; the attach waits";
  EXPECT_EQ(t.Attrib(10), 0x0008);
}
#endif

#ifdef _WIN32
// D'Bridge has the new queue file open, appending a line, as the rewrite
// puts the old one's lines back: Windows refuses to replace a file that is
// open, so the rewrite waits for the moment the open lasts, reads what was
// written, and replaces it then. (The rewrite failed: "WARNING: Can't
// delete/rewrite Packet Queue File", the attach went again next run, and a
// sent message's line stayed.)
TEST(Packets, AQueueFileDBridgeHasOpenAsItIsRewrittenIsRewrittenOnceItsOpenEnds) {
  Tree t;
  t.Config();
  t.h.dir.Write("c/files/A.ZIP", "attach");
  t.h.dir.Write(kPacketN1, kPacketData);
  t.h.dir.Write(kQueue1, "N M P10 1:234/1.0 1:234/5.0\r\nN T C:\\FILES\\A.ZIP A.ZIP\r\n");
  t.WriteMessage(10, 0);
  const std::string line = "N M P11 1:234/1.0 1:234/5.0\r\n";
  const std::wstring queue = (t.h.dir.Path() / kQueue1).wstring();
  int looks = 0, renames = 0;
  HANDLE dbridge = INVALID_HANDLE_VALUE;
  t.h.fs.before = [&](FsOp op, const std::string& path) {
    if (path != "C:\\PKT\\Q-00106I.005") return;
    // The rewrite's look at the name (the first, the take-aside's): D'Bridge
    // has made a new queue file and has it open, sharing reading and
    // writing, as it appends.
    if (op == FsOp::OpenAlone && ++looks == 2) {
      dbridge = CreateFileW(queue.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
      DWORD put = 0;
      WriteFile(dbridge, line.data(), static_cast<DWORD>(line.size()), &put, nullptr);
    }
    // Its open ends after the rewrite's second try.
    if (op == FsOp::Rename && dbridge != INVALID_HANDLE_VALUE && ++renames == 3) {
      CloseHandle(dbridge);
      dbridge = INVALID_HANDLE_VALUE;
    }
  };
  const int level = t.h.Run({});
  if (dbridge != INVALID_HANDLE_VALUE) CloseHandle(dbridge);
  EXPECT_EQ(level, 0) << t.h.console.text;
  ASSERT_GE(looks, 2);
  EXPECT_GE(renames, 3);
  EXPECT_EQ(t.h.console.text.find("Can't delete/rewrite"), std::string::npos) << t.h.console.text;
  EXPECT_EQ(t.h.dir.Read(kQueue1), line) << "what went left; D'Bridge's line stays";
  EXPECT_EQ(t.Attrib(10), 0x0008);
  EXPECT_EQ(t.h.dir.Read("c/ftp/out1/A.ZIP"), "attach");
}
#endif

TEST_F(PacketsTest, ACopyThatFailsKeepsPacketMessageAndQueue) {
  Config({FeedSetup{"1:234/5.0", "C:\\FTP\\NOPE"}});
  h.dir.Write(kPacketN1, kPacketData);
  std::string queue = "N M P10 1:234/1.0 1:234/5.0\r\nN M P11 1:234/1.0 1:234/5.0\r\n";
  h.dir.Write(kQueue1, queue);
  WriteMessage(10, 0);
  WriteMessage(11, 0);
  EXPECT_EQ(h.Run({}), 2);
  std::string error = "An error occured during packet move to C:\\FTP\\NOPE!\n";
  EXPECT_EQ(ConsoleAfterReport(),
            error + error + "No outbound packets found.\nNo outbound X-Mail found.\n");
  EXPECT_EQ(LogAfterReport(),
            error + error + "No outbound packets found for.\nNo outbound X-Mail found.\nEnd\n");
  EXPECT_EQ(h.dir.Read(kPacketN1), kPacketData);
  EXPECT_EQ(h.dir.Read(kQueue1), queue);
  EXPECT_EQ(Attrib(10), 0);
  EXPECT_EQ(Attrib(11), 0);
}

TEST_F(PacketsTest, ALaterLineRetriesAFailedCopyAndOnlyItsMessageIsMarked) {
  Config();
  h.dir.Write(kPacketN1, kPacketData);
  h.dir.Write(kQueue1, "N M P10 1:234/1.0 1:234/5.0\r\nN M P11 1:234/1.0 1:234/5.0\r\n");
  WriteMessage(10, 0);
  WriteMessage(11, 0);
  // The first copy finds the disk full.
  h.fs.Arm(FaultFileSystem::ShortWrite(1, 1, "OUT1"));
  EXPECT_EQ(h.Run({}), 1);
  EXPECT_EQ(Attrib(10), 0);
  EXPECT_EQ(Attrib(11), 8);
  ASSERT_EQ(Outbound().size(), 1u);
  EXPECT_EQ(h.dir.Read("c/ftp/out1/" + Outbound()[0]), kPacketData);
  // The copy that went carried message 10 too, but only message 11's line
  // leaves the queue.
  EXPECT_EQ(h.dir.Read(kQueue1), "N M P10 1:234/1.0 1:234/5.0\r\n");
}

TEST(Packets, AMessageIsOnlyMarkedOnTheStrengthOfItsOwnFeedsCopy) {
  // Feed 1 exports its packet; feed 2's packet has gone (say, a stale
  // queue). Feed 1's copy must not mark or kill feed 2's messages.
  for (bool debug : {false, true}) {
    Tree t;
    t.Config({FeedSetup{}, FeedSetup{"1:234/6.0", "C:\\FTP\\OUT2"}});
    t.h.dir.Write(kPacketN1, kPacketData);
    t.h.dir.Write(kQueue1, "N M P10 1:234/1.0 1:234/5.0\r\n");
    t.h.dir.Write("c/pkt/Q-00106I.006",
                  "N M K20 1:234/1.0 1:234/6.0\r\nN M P21 1:234/1.0 1:234/6.0\r\n");
    t.WriteMessage(10, 0);
    t.WriteMessage(20, 0x80);
    t.WriteMessage(21, 0);
    EXPECT_EQ(t.h.Run(debug ? std::vector<std::string>{"-D", "-V"} : std::vector<std::string>{}),
              0);
    EXPECT_EQ(t.Attrib(10), 8);
    EXPECT_EQ(t.Attrib(20), 0x80) << "not killed";
    EXPECT_EQ(t.Attrib(21), 0) << "not marked";
    std::string detail =
        std::string("Message #20 1:234/1.0") + kArrow + "1:234/6.0 : NO PACKET, left as it is\n";
    EXPECT_EQ(t.ConsoleAfterReport().find(detail) != std::string::npos, debug)
        << t.ConsoleAfterReport();
    EXPECT_EQ(t.LogAfterReport().find(detail) != std::string::npos, debug) << t.LogAfterReport();
    EXPECT_EQ(t.ConsoleAfterReport().find("Warning"), std::string::npos);
    EXPECT_FALSE(t.h.dir.Exists(kQueue1));
    EXPECT_EQ(t.h.dir.Read("c/pkt/Q-00106I.006"),
              "N M K20 1:234/1.0 1:234/6.0\r\nN M P21 1:234/1.0 1:234/6.0\r\n")
        << "feed 1's export decides nothing of feed 2's queue";
  }
}

TEST_F(PacketsTest, AnAttachCopyIsNoCopyOfAPacket) {
  // The attach is copied, but no packet holding message 10 was; the message
  // must not be marked sent on the strength of the attach.
  Config();
  h.dir.Write("c/files/a.zip", "attach");
  h.dir.Write(kQueue1, "N T C:\\FILES\\A.ZIP A.ZIP\r\nN M P10 1:234/1.0 1:234/5.0\r\n");
  WriteMessage(10, 0x80);
  EXPECT_EQ(h.Run({}), 0);
  EXPECT_EQ(h.dir.Read("c/ftp/out1/A.ZIP"), "attach");
  EXPECT_EQ(Attrib(10), 0x80);
}

TEST_F(PacketsTest, AStaleLineForAMessageThatIsGoneIsPassedOver) {
  Config();
  h.dir.Write(kPacketN1, kPacketData);
  h.dir.Write(kQueue1, "N M K10 1:234/1.0 1:234/5.0\r\nN M P11 1:234/1.0 1:234/5.0\r\n");
  WriteMessage(11, 0);  // 10 was killed by an earlier run
  EXPECT_EQ(h.Run({"-D"}), 0);
  EXPECT_EQ(Attrib(11), 8);
  EXPECT_FALSE(h.dir.Exists(kQueue1));
  std::string console = ConsoleAfterReport();
  EXPECT_NE(console.find(std::string("Message #10 1:234/1.0") + kArrow + "1:234/5.0 : NOT FOUND\n"),
            std::string::npos)
      << console;
  EXPECT_NE(console.find(std::string("Message #11 1:234/1.0") + kArrow + "1:234/5.0 : SENT \n"),
            std::string::npos)
      << console;
}

TEST(Packets, MessagesThatCannotBeUpdatedAreWarnedAboutAndLeftAlone) {
  struct Case {
    const char* what;
    std::string content;
    bool readOnly;
  } cases[] = {{"read-only", std::string(200, 'r'), true}, {"short", std::string(100, 's'), false}};
  for (const Case& c : cases) {
    Tree t;
    t.Config();
    t.h.dir.Write(kPacketN1, kPacketData);
    t.h.dir.Write(kQueue1, "N M P10 1:234/1.0 1:234/5.0\r\n");
    std::string path = t.h.dir.Write("c/netmail/10.MSG", c.content);
    if (c.readOnly) testing::MakeReadOnly(path);
    EXPECT_EQ(t.h.Run({}), 1) << c.what;
    EXPECT_EQ(t.h.dir.Read("c/netmail/10.MSG"), c.content) << c.what;
    EXPECT_NE(
        t.ConsoleAfterReport().find("Warning: Unable to update message C:\\NETMAIL\\10.MSG!\n"),
        std::string::npos)
        << c.what << t.ConsoleAfterReport();
    // Its packet went out; the line stays until the message can be marked.
    EXPECT_EQ(t.h.dir.Read(kQueue1), "N M P10 1:234/1.0 1:234/5.0\r\n") << c.what;
  }
}

TEST(Packets, QueueLinesCannotSteerFilesOutsideTheirDirectories) {
  struct Case {
    std::string line;
    std::string warning;
  } cases[] = {
      {"N M P..\\DB\\KESTRIX 1:1/1 1:1/2",
       "Warning: Invalid message number \"..\\DB\\KESTRIX\" in C:\\PKT\\Q-00106I.005!"},
      {"N M P", "Warning: Invalid message number \"\" in C:\\PKT\\Q-00106I.005!"},
      {"N M P1x 1:1/1 1:1/2", "Warning: Invalid message number \"1x\" in C:\\PKT\\Q-00106I.005!"},
      {"N T C:\\FILES\\A.ZIP ..\\A.ZIP",
       "Warning: File attach C:\\FILES\\A.ZIP refused: ..\\A.ZIP is not a plain file name!"},
      {"N T C:\\FILES\\A.ZIP C:\\DB\\A.ZIP",
       "Warning: File attach C:\\FILES\\A.ZIP refused: C:\\DB\\A.ZIP is not a plain file name!"},
      {"N T C:\\FILES\\A.ZIP SUB/A.ZIP",
       "Warning: File attach C:\\FILES\\A.ZIP refused: SUB/A.ZIP is not a plain file name!"},
      {"N T C:\\FILES\\A.ZIP ..",
       "Warning: File attach C:\\FILES\\A.ZIP refused: .. is not a plain file name!"},
      {"N T C:\\FILES\\A.ZIP",
       "Warning: File attach C:\\FILES\\A.ZIP refused:  is not a plain file name!"},
      {"N T C:\\FILES\\A.ZIP *.*",
       "Warning: File attach C:\\FILES\\A.ZIP refused: *.* is not a plain file name!"},
      {"N T C:\\FILES\\A.ZIP NL?.ZIP",
       "Warning: File attach C:\\FILES\\A.ZIP refused: NL?.ZIP is not a plain file name!"},
  };
  for (const Case& c : cases) {
    Tree t;
    t.Config();
    t.h.dir.Write(kPacketN1, kPacketData);
    t.h.dir.Write("c/files/a.zip", "attach");
    t.h.dir.Write("c/db/KESTRIX.MSG", "must stay");
    t.h.dir.Write(kQueue1, c.line + "\r\n");
    int level = t.h.Run({});
    EXPECT_NE(t.ConsoleAfterReport().find(c.warning + "\n"), std::string::npos)
        << c.line << "\n"
        << t.ConsoleAfterReport();
    EXPECT_EQ(t.h.dir.Read("c/db/KESTRIX.MSG"), "must stay") << c.line;
    EXPECT_EQ(t.h.dir.List("c/db"),
              "0000fffb.INF 0000fffc.INF KESTRIX.CFG KESTRIX.LCK KESTRIX.LOG KESTRIX.MSG")
        << c.line;
    EXPECT_EQ(t.h.dir.Read(kQueue1), c.line + "\r\n") << c.line;
    EXPECT_EQ(level, c.line[2] == 'T' ? 2 : 1) << c.line;
    if (c.line[2] == 'T') {
      EXPECT_EQ(t.h.dir.List("c/ftp/out1"), "") << c.line;
    }
  }
}

TEST_F(PacketsTest, AFailedAttachCopyIsReportedAndKeepsTheQueue) {
  Config({FeedSetup{"1:234/5.0", "C:\\FTP\\NOPE"}});
  h.dir.Write("c/files/a.zip", "attach");
  h.dir.Write(kQueue1, "N T C:\\FILES\\A.ZIP A.ZIP\r\n");
  EXPECT_EQ(h.Run({}), 2);
  EXPECT_EQ(ConsoleAfterReport(),
            "An error occured during file attach copy to C:\\FTP\\NOPE!\nNo outbound packets "
            "found.\nNo outbound X-Mail found.\n");
  EXPECT_EQ(h.dir.Read(kQueue1), "N T C:\\FILES\\A.ZIP A.ZIP\r\n");
}

// ------------------------------------------------------------ the packet queue file

// A packet queue file with every kind of line, for a feed that takes
// immediate mail but not crash mail.
struct PacketQueueTree : Tree {
  PacketQueueTree() {
    Config({FeedSetup{"1:234/5.0", "C:\\FTP\\OUT1", false, true}});
    h.dir.Write(kPacketN1, kPacketData);
    h.dir.Write("c/pkt/C-00106I.005", "crash");
    h.dir.Write("c/pkt/H-00106I.005", "hold");
    h.dir.Write("c/files/A.ZIP", "attach");
    h.dir.Write("c/files/B.ZIP", "blocked");
    h.dir.MakeDir("c/ftp/out1/BLOCKED.ZIP");  // a target that cannot be made
    for (int n : {10, 20, 21, 22, 24}) WriteMessage(n, 0);
    WriteMessage(11, 0x80);
    h.dir.Write("c/netmail/13.MSG", std::string(100, 's'));  // shorter than a header
    h.dir.Write(kQueue1, Queue());
  }
  static std::string LongLine() {
    return "C T C:\\FILES\\A.ZIP A.ZIP " + std::string(300, 'x') + "\r\n";
  }
  static std::string Queue() {
    return "N M P10 1:234/1.0 1:234/5.0\r\n"       // goes: its packet went, it is marked
           "C M P20 1:234/1.0 1:234/5.0\r\n"       // kept: no crash mail
           "N M K11 1:234/1.0 1:234/5.0\r\n"       // goes: killed
           "N T C:\\FILES\\A.ZIP A.ZIP\r\n"        // goes: copied
           "H M P21 1:234/1.0 1:234/5.0\n"         // kept: hold, with its lone LF
           "\r\n"                                  // goes
           "N M P12 1:234/1.0 1:234/5.0\r\n"       // goes: the message is gone
           "N T C:\\FILES\\GONE.ZIP GONE.ZIP\r\n"  // goes: nothing left to send
           "N T C:\\FILES\\B.ZIP *.*\r\n"          // kept: refused
           "I M P22 1:234/1.0 1:234/5.0\r\n"       // kept: no I packet yet
           "I M P23 1:234/1.0 1:234/5.0\r\n"       // goes: no packet, and no message
           "N M P13 1:234/1.0 1:234/5.0\r\n"       // kept: out, but it could not be marked
           "N T C:\\FILES\\B.ZIP BLOCKED.ZIP\r\n"  // kept: the copy failed
           "n M P24 1:234/1.0 1:234/5.0\r\n"       // kept: no flavour
           "N M P1x 1:234/1.0 1:234/5.0\r\n"       // kept: names no message
           "   \r\n" +                             // goes
           LongLine() +                            // kept whole: no crash mail
           "H T C:\\FILES\\A.ZIP HOLD.ZIP";        // kept: hold, without a line end
  }
  static std::string Kept() {
    return "C M P20 1:234/1.0 1:234/5.0\r\n"
           "H M P21 1:234/1.0 1:234/5.0\n"
           "N T C:\\FILES\\B.ZIP *.*\r\n"
           "I M P22 1:234/1.0 1:234/5.0\r\n"
           "N M P13 1:234/1.0 1:234/5.0\r\n"
           "N T C:\\FILES\\B.ZIP BLOCKED.ZIP\r\n"
           "n M P24 1:234/1.0 1:234/5.0\r\n"
           "N M P1x 1:234/1.0 1:234/5.0\r\n" +
           LongLine() + "H T C:\\FILES\\A.ZIP HOLD.ZIP";
  }
  static std::string Message(const std::string& n, const std::string& what) {
    return "Message #" + n + " 1:234/1.0" + kArrow + "1:234/5.0 : " + what;
  }
};

class PacketQueueTest : public ::testing::Test, public PacketQueueTree {};

TEST_F(PacketQueueTest, ExportedLinesLeaveTheFileAndTheRestStaysByteForByte) {
  EXPECT_EQ(h.Run({"-D"}), 1);
  std::vector<std::string> out = Outbound();
  ASSERT_EQ(out.size(), 3u) << h.dir.List("c/ftp/out1");
  const std::string packet = out[0];
  EXPECT_EQ(out[1] + " " + out[2], "A.ZIP BLOCKED.ZIP");
  EXPECT_EQ(h.dir.Read("c/ftp/out1/" + packet), kPacketData);
  EXPECT_EQ(
      ConsoleAfterReport(),
      testing::Shown({"Outbound N-Pkt " + packet + kArrow + "C:\\FTP\\OUT1, 76b",
                      Message("10", "SENT "), Message("11", "KILLED"),
                      "Outbound F_Attach: C:\\FILES\\A.ZIP copied to C:\\FTP\\OUT1, 6b",
                      Message("12", "NOT FOUND"), "", "Unable to open C:\\FILES\\GONE.ZIP!",
                      "Regenerate your D'Bridge outbound Queue!", "Does this file still exists?",
                      "Warning: File attach C:\\FILES\\B.ZIP refused: *.* is not a plain "
                      "file name!",
                      Message("22", "NO PACKET, left as it is"), Message("23", "NOT FOUND"),
                      "Warning: Unable to update message C:\\NETMAIL\\13.MSG!",
                      "An error occured during file attach copy to C:\\FTP\\OUT1!",
                      "Warning: Invalid message number \"1x\" in C:\\PKT\\Q-00106I.005!",
                      "No outbound X-Mail found."}));
  EXPECT_EQ(h.dir.Read(kQueue1), Kept());
  EXPECT_EQ(h.dir.List("c/pkt"), "C-00106I.005 H-00106I.005 Q-00106I.005")
      << "no temporary file is left";
  EXPECT_EQ(Attrib(10), 8);
  EXPECT_EQ(Attrib(11), -1);
  for (int n : {20, 21, 22, 24}) EXPECT_EQ(Attrib(n), 0) << n;

  // The next run finds only what was kept. Nothing is exported twice; the
  // attach whose copy failed goes now, and its line with it.
  std::filesystem::remove(h.dir / "c/ftp/out1/BLOCKED.ZIP");
  h.console.text.clear();
  EXPECT_EQ(h.Run({"-D"}), 1);
  EXPECT_EQ(
      ConsoleAfterReport(),
      testing::Shown({"Warning: File attach C:\\FILES\\B.ZIP refused: *.* is not a plain "
                      "file name!",
                      Message("22", "NO PACKET, left as it is"),
                      Message("13", "NO PACKET, left as it is"),
                      "Outbound F_Attach: C:\\FILES\\B.ZIP copied to C:\\FTP\\OUT1, 7b",
                      Message("1x", "NO PACKET, left as it is"), "No outbound X-Mail found."}));
  std::string kept = Kept();
  const std::string blocked = "N T C:\\FILES\\B.ZIP BLOCKED.ZIP\r\n";
  kept.erase(kept.find(blocked), blocked.size());
  EXPECT_EQ(h.dir.Read(kQueue1), kept);
  EXPECT_EQ(h.dir.Read("c/ftp/out1/BLOCKED.ZIP"), "blocked");
}

TEST_F(PacketQueueTest, TestModeLeavesTheFileAsItIs) {
  std::vector<std::string> touched;
  h.fs.before = [&](FsOp op, const std::string& path) {
    if ((op == FsOp::Rename || op == FsOp::Delete) && path.find("Q-") != std::string::npos)
      touched.push_back(path);
  };
  EXPECT_EQ(h.Run({"-T"}), 1);
  EXPECT_EQ(h.dir.Read(kQueue1), Queue());
  EXPECT_TRUE(touched.empty()) << touched.front();
  EXPECT_EQ(h.dir.Read(kPacketN1), kPacketData);
  EXPECT_EQ(Attrib(10), 0);
  EXPECT_EQ(Attrib(11), 0x80);
}

TEST(PacketQueue, OnlyLinesThatWentOutLeaveAFeedsFileAndNoOtherFeedDecidesIt) {
  const std::string q1 = kQueue1, q2 = "c/pkt/Q-00206Y.02T";
  const std::string n10 = "N M P10 1:234/1.0 1:234/5.0\r\n";
  struct Case {
    const char* what;
    std::vector<FeedSetup> feeds;
    std::map<std::string, std::string> queues;  // before the run
    std::map<std::string, std::string> after;   // "<missing>": deleted
    std::vector<std::string> touched;           // the queue files rewritten or deleted
    int level;
  } cases[] = {
      {"feed 1 exports; feed 2 lists only a hold packet",
       {FeedSetup{}, FeedSetup{"2:250/101.0", "C:\\FTP\\OUT2", true, true}},
       {{q1, n10}, {q2, "H M P20 2:250/101.0 1:234/1.0\r\n"}},
       {{q1, "<missing>"}, {q2, "H M P20 2:250/101.0 1:234/1.0\r\n"}},
       {"C:\\PKT\\Q-00106I.005"},
       0},
      {"a crash line beside an exported one, without SEND_CRASH",
       {FeedSetup{}},
       {{q1, n10 + "C M P20 1:234/1.0 1:234/5.0\r\n"}},
       {{q1, "C M P20 1:234/1.0 1:234/5.0\r\n"}},
       {"C:\\PKT\\Q-00106I.005"},
       0},
      {"a warning beside an exported attach",
       {FeedSetup{}},
       {{q1, "N T C:\\FILES\\A.ZIP A.ZIP\r\nN T C:\\FILES\\A.ZIP ..\\A.ZIP\r\n"}},
       {{q1, "N T C:\\FILES\\A.ZIP ..\\A.ZIP\r\n"}},
       {"C:\\PKT\\Q-00106I.005"},
       1},
  };
  for (const Case& k : cases) {
    Tree t;
    t.Config(k.feeds);
    t.h.dir.Write("c/db/fff0ff9c.INF", "");
    t.h.dir.Write(kPacketN1, kPacketData);
    t.h.dir.Write("c/pkt/C-00106I.005", "crash");
    t.h.dir.Write("c/pkt/H-00206Y.02T", "hold");
    t.h.dir.Write("c/files/A.ZIP", "attach");
    t.WriteMessage(10, 0);
    t.WriteMessage(20, 0);
    for (const auto& [path, bytes] : k.queues) t.h.dir.Write(path, bytes);
    std::vector<std::string> touched;
    t.h.fs.before = [&](FsOp op, const std::string& path) {
      // Taken aside first, then rewritten or deleted: one file touched.
      const std::string real = FaultFileSystem::RealName(path);
      if ((op == FsOp::Rename || op == FsOp::Delete) && real.find("\\Q-") != std::string::npos &&
          (touched.empty() || touched.back() != real))
        touched.push_back(real);
    };
    EXPECT_EQ(t.h.Run({}), k.level) << k.what;
    for (const auto& [path, bytes] : k.after) EXPECT_EQ(t.h.dir.Read(path), bytes) << k.what;
    EXPECT_EQ(touched, k.touched) << k.what;
    EXPECT_EQ(t.Attrib(20), 0) << k.what;
    EXPECT_EQ(t.h.dir.Read("c/pkt/C-00106I.005"), "crash") << k.what;
    EXPECT_EQ(t.h.dir.Read("c/pkt/H-00206Y.02T"), "hold") << k.what;

    // What went out is no longer queued: the next run sends nothing again.
    touched.clear();
    t.h.console.text.clear();
    EXPECT_EQ(t.h.Run({}), 2) << k.what;
    EXPECT_EQ(t.ConsoleAfterReport().find("Outbound"), std::string::npos) << k.what << "\n"
                                                                          << t.ConsoleAfterReport();
    EXPECT_TRUE(touched.empty()) << k.what << ": " << touched.front();
    for (const auto& [path, bytes] : k.after) EXPECT_EQ(t.h.dir.Read(path), bytes) << k.what;
  }
}

TEST(Packets, TheSearchForAFreePacketNameEndsAndThePacketStaysQueued) {
  // Packet names come from the clock; one still in the outbound directory
  // is asked again, a hundredth later. A clock that stands still, or a
  // minute whose names are all taken, must not hold the run.
  struct Case {
    const char* what;
    bool stopped;      // the clock: stopped, or moving on
    int step;          // hundredths per reading
    int taken;         // names taken: 06210400.PKT on, the last two digits counting up
    const char* name;  // the name the packet gets; nullptr: it stays queued
  } cases[] = {
      {"a stopped clock", true, 0, 1, nullptr},
      {"every name of the minute taken", false, 7, 100, nullptr},
      {"the first names taken, the clock moving on", false, 0, 5, "06210405.PKT"},
  };
  for (const Case& k : cases) {
    Tree t;
    t.Config();
    t.h.clock.now = {1996, 4, 6, 6, 21, 4, 0, 0};
    t.h.clock.step = k.step;
    t.h.clock.stopped = k.stopped;
    for (int n = 0; n < k.taken; ++n) {
      char name[] = "062104__.PKT";
      name[6] = static_cast<char>('0' + n / 10);
      name[7] = static_cast<char>('0' + n % 10);
      t.h.dir.Write(std::string("c/ftp/out1/") + name, "not fetched yet");
    }
    t.h.dir.Write(kPacketN1, kPacketData);
    const std::string queue = "N M P10 1:234/1.0 1:234/5.0\r\nN M K11 1:234/1.0 1:234/5.0\r\n";
    t.h.dir.Write(kQueue1, queue);
    t.WriteMessage(10, 0);
    t.WriteMessage(11, 0x80);
    // Without a bound the search would never end: stop it from outside.
    int searches = 0;
    t.h.fs.before = [&](FsOp op, const std::string& path) {
      if (op == FsOp::Find && path.find("OUT1\\06") != std::string::npos && ++searches > 5000)
        throw std::runtime_error("the search for a packet name does not end");
    };
    int level = -1;
    EXPECT_NO_THROW(level = t.h.Run({"-D"})) << k.what;
    if (level < 0) continue;
    auto message = [](const char* n, const char* what) {
      return std::string("Message #") + n + " 1:234/1.0" + kArrow + "1:234/5.0 : " + what;
    };
    EXPECT_EQ(t.h.dir.Read("c/ftp/out1/06210400.PKT"), "not fetched yet") << k.what;
    if (k.name) {
      EXPECT_EQ(level, 0) << k.what;
      EXPECT_EQ(t.h.dir.Read(std::string("c/ftp/out1/") + k.name), kPacketData) << k.what;
      EXPECT_EQ(t.ConsoleAfterReport(),
                testing::Shown(
                    {std::string("Outbound N-Pkt ") + k.name + kArrow + "C:\\FTP\\OUT1, 76b",
                     message("10", "SENT "), message("11", "KILLED"), "No outbound X-Mail found."}))
          << k.what;
      EXPECT_FALSE(t.h.dir.Exists(kQueue1)) << k.what;
      continue;
    }
    EXPECT_EQ(level, 2) << k.what;
    EXPECT_EQ(t.ConsoleAfterReport(),
              testing::Shown({"Warning: No free packet name left for C:\\PKT\\N-00106I.005 in "
                              "C:\\FTP\\OUT1!",
                              message("10", "NO FREE PACKET NAME, left as it is"),
                              message("11", "NO FREE PACKET NAME, left as it is"),
                              "No outbound packets found.", "No outbound X-Mail found."}))
        << k.what;
    EXPECT_EQ(t.h.dir.Read(kPacketN1), kPacketData) << k.what;
    EXPECT_EQ(t.h.dir.Read(kQueue1), queue) << k.what;
    EXPECT_EQ(t.Attrib(10), 0) << k.what;
    EXPECT_EQ(t.Attrib(11), 0x80) << k.what;
    EXPECT_EQ(t.Outbound().size(), static_cast<std::size_t>(k.taken)) << k.what;
  }
}

TEST_F(PacketsTest, AFeedWithoutAnOutboundDirectoryExportsNothing) {
  // Without FTPOUT the feed's items would be copied to the root directory and
  // taken from the queue: mail that the feed never sees.
  h.dir.Write("c/db/KESTRIX.CFG",
              "SYSOP Kim Larsen\r\nNODE 1:234/1.0\r\nLOGFILE C:\\DB\\KESTRIX.LOG\r\n"
              "NETDIR C:\\NETMAIL\r\nPKTDIR C:\\PKT\r\nQUEDIR C:\\QUEUE\r\nFTPIN C:\\FTP\\IN\r\n"
              "BEGIN\r\nFTPFEED 1:234/5.0\r\nEND\r\n"
              "BEGIN\r\nFTPFEED 1:234/6.0\r\nFTPOUT C:\\FTP\\OUT2\r\nEND\r\n");
  h.dir.Write(kPacketN1, kPacketData);
  h.dir.Write(kQueue1, "N M P10 1:234/1.0 1:234/5.0\r\n");
  h.dir.Write("c/queue/N-00106I.005", "bundle");
  WriteMessage(10, 0);
  EXPECT_EQ(h.Run({}), 2);
  std::string warning =
      "Warning: FTP feed 1:234/5.0 has no FTPOUT directory; nothing is exported for it!\n";
  EXPECT_EQ(ConsoleAfterReport(),
            warning + "No outbound packets found.\nNo outbound X-Mail found.\n");
  EXPECT_EQ(h.dir.Read(kPacketN1), kPacketData);
  EXPECT_EQ(h.dir.Read("c/queue/N-00106I.005"), "bundle");
  EXPECT_EQ(Attrib(10), 0);
  EXPECT_EQ(h.dir.List("c"), "db files ftp netmail pkt queue");
}

TEST_F(PacketsTest, NothingQueuedSaysSo) {
  Config();
  EXPECT_EQ(h.Run({}), 2);
  EXPECT_EQ(ConsoleAfterReport(), "No outbound packets found.\nNo outbound X-Mail found.\n");
  EXPECT_EQ(LogAfterReport(), "No outbound packets found for.\nNo outbound X-Mail found.\nEnd\n");
}

// The netmail directory as NETDIR gives it: a tab after the keyword once
// made the path empty, so the packet went and no message was marked sent
// (D'Bridge sent each again). Without a netmail directory nothing goes.
TEST(Packets, NothingIsExportedUnlessTheNetmailDirectoryIsThere) {
  struct Case {
    const char* line;
    int level;
    const char* console;  // what the run says; "" when it exports
  } cases[] = {
      {"NETDIR\tC:\\NETMAIL", 0, ""},
      {"netdir C:\\NETMAIL\\", 0, ""},
      {"NETDIR C:\\MISSING", 245,
       "Error: The NETDIR C:\\MISSING is not there!\n"
       "Without it no message could be marked sent; nothing is exported.\n"},
      {"NETDIR C:\\PKT\\N-00106I.005", 245,  // a file, not a directory
       "Error: The NETDIR C:\\PKT\\N-00106I.005 is a file, not a directory!\n"
       "Without it no message could be marked sent; nothing is exported.\n"},
      {"NETDIR\t", 245, "Error: NETDIR has no value!\nKESTRIX.CFG line 4: NETDIR\n"},
  };
  for (const Case& c : cases) {
    Tree t;
    t.Config();
    std::string cfg = t.h.dir.Read("c/db/KESTRIX.CFG");
    const std::string netdir = "NETDIR C:\\NETMAIL\r\n";
    cfg.replace(cfg.find(netdir), netdir.size(), std::string(c.line) + "\r\n");
    t.h.dir.Write("c/db/KESTRIX.CFG", cfg);
    t.h.dir.Write(kPacketN1, kPacketData);
    const std::string queue = "N M P10 1:234/1.0 1:234/5.0\r\n";
    t.h.dir.Write(kQueue1, queue);
    t.WriteMessage(10, 0x0100);

    EXPECT_EQ(t.h.Run({}), c.level) << c.line << "\n" << t.h.console.text;
    if (c.level == 0) {
      EXPECT_EQ(t.Outbound().size(), 1u) << c.line;
      EXPECT_EQ(t.Attrib(10), 0x0108) << c.line << ": the message is marked sent";
      EXPECT_FALSE(t.h.dir.Exists(kQueue1)) << c.line;
      EXPECT_EQ(t.h.Run({}), 2) << c.line << ": a second run has nothing to send again";
      EXPECT_EQ(t.Outbound().size(), 1u) << c.line;
      continue;
    }
    const std::string& text = t.h.console.text;
    EXPECT_EQ(text.substr(text.size() - std::min(text.size(), std::strlen(c.console))), c.console)
        << c.line;
    EXPECT_TRUE(t.Outbound().empty()) << c.line;
    EXPECT_EQ(t.h.dir.Read(kQueue1), queue) << c.line;
    EXPECT_EQ(t.h.dir.Read(kPacketN1), kPacketData) << c.line;
    EXPECT_EQ(t.Attrib(10), 0x0100) << c.line;
    EXPECT_FALSE(t.h.dir.Exists("c/db/KESTRIX.LOG")) << c.line << ": nothing done, not logged";
  }
}

}  // namespace
}  // namespace kestrix
