// The feeds' uploads taken into the system's inbound (-I), run end to end on
// a scratch tree on the machine's own disk: what is taken, what waits, what
// is refused, the names it gets, and the FTP server's transfer log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "kestrix/collect.h"
#include "support/fifo_posix.h"
#include "support/tree.h"

namespace kestrix {
namespace {

using testing::FeedSetup;
using testing::FsOp;

const char kArrow[] = " \x10 ";
const char kIn1[] = "C:\\FTP\\F1\\IN";
const char kIn2[] = "C:\\FTP\\F2\\IN";

// A packet with its header and its two closing zero bytes.
std::string Packet(std::size_t body = 40, char seed = 'a') {
  std::string p(58, '\x02');
  for (std::size_t i = 0; i < body; ++i) p += static_cast<char>(seed + i % 20);
  return p + std::string(2, '\0');
}

// A ZIP archive with one stored file, as an ArcMail bundle is.
std::string Zip() {
  std::string local = std::string("PK\x03\x04", 4) + std::string(26, '\0') + "DATA";
  std::string central = std::string("PK\x01\x02", 4) + std::string(42, '\0');
  std::string end = std::string("PK\x05\x06", 4) + std::string(16, '\0') + std::string(2, '\0');
  return local + central + end;
}

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// One xferlog line of an upload of `path` by `user`, complete ('c') or not
// ('i'), logged at `clock` (HH:MM:SS) of 25 December 2026.
std::string XferLine(const std::string& path, char status, std::size_t size = 100,
                     const std::string& clock = "05:02:34", const std::string& user = "feed2") {
  return "Fri Dec 25 " + clock + " 2026 1 192.0.2.7 " + std::to_string(size) + " " + path +
         " b _ i r " + user + " ftp 0 * " + status + "\n";
}

// Two feeds, each with an FTPIN of its own, the system's inbound C:\FTP\IN,
// and uploads that have stood long enough (the clock is far ahead of them).
struct Collecting : ::testing::Test {
  void SetUp() override {
    for (const char* d : {"c/ftp/in", "c/ftp/f1/in", "c/ftp/f2/in"}) t.h.dir.MakeDir(d);
    // The feeds' ArcMail histories, so that the export has nothing to say.
    t.h.dir.Write("c/db/0000fffc.INF", "");
    t.h.dir.Write("c/db/fff0ff9c.INF", "");
    Configure();
  }
  void Configure(const std::string& extra = "") {
    t.Config({FeedSetup{"1:234/5.0", "C:\\FTP\\OUT1", false, false, kIn1},
              FeedSetup{"2:250/101.0", "C:\\FTP\\OUT2", false, false, kIn2}},
             "C:\\DB\\KESTRIX.LOG", "C:\\QUEUE", extra);
  }
  std::string Upload(const std::string& feedDir, const std::string& name,
                     const std::string& bytes) {
    return t.h.dir.Write("c/ftp/" + feedDir + "/in/" + name, bytes);
  }
  std::string Inbound() { return t.h.dir.List("c/ftp/in"); }
  std::string Left(const std::string& feedDir) { return t.h.dir.List("c/ftp/" + feedDir + "/in"); }
  bool Shows(const std::string& text) { return t.h.console.text.find(text) != std::string::npos; }
  testing::Tree t;
};

TEST_F(Collecting, WholeUploadsGoToTheInboundOnceUnderTheirNames) {
  const std::string pkt = Packet(), zip = Zip(), tic = "Area NODELIST\r\nFile NODELIST.Z12\r\n";
  Upload("f1", "0A0B0C0D.PKT", pkt);
  Upload("f2", "0000FFFC.MO1", zip);
  Upload("f2", "nodelist.tic", tic);
  EXPECT_EQ(t.h.Run({"-I"}), 0) << t.h.console.text;
  EXPECT_EQ(Inbound(), "0000FFFC.MO1 0A0B0C0D.PKT NODELIST.TIC");
  EXPECT_EQ(t.h.dir.Read("c/ftp/in/0A0B0C0D.PKT"), pkt);
  EXPECT_EQ(t.h.dir.Read("c/ftp/in/0000FFFC.MO1"), zip);
  EXPECT_EQ(t.h.dir.Read("c/ftp/in/NODELIST.TIC"), tic);
  EXPECT_EQ(Left("f1"), "");
  EXPECT_EQ(Left("f2"), "");
  const std::string log = t.LogAfterReport();
  for (const std::string& line :
       {"Inbound from 1:234/5.0 : Collected 0A0B0C0D.PKT, " + std::to_string(pkt.size()) + "b",
        "Inbound from 2:250/101.0 : Collected 0000FFFC.MO1, " + std::to_string(zip.size()) + "b",
        "Inbound from 2:250/101.0 : Collected NODELIST.TIC, " + std::to_string(tic.size()) + "b"}) {
    EXPECT_NE(log.find(line + "\n"), std::string::npos) << line << "\nin\n" << log;
    EXPECT_TRUE(Shows(line + "\n")) << line;
  }
  // Nothing is left to take: the second run finds nothing and takes nothing twice.
  EXPECT_EQ(t.h.Run({"-I"}), 2);
  EXPECT_EQ(Inbound(), "0000FFFC.MO1 0A0B0C0D.PKT NODELIST.TIC");
}

// An FTP server may leave an upload writable for its owner only (vsftpd's
// file_open_mode 0240): it is copied all the same, and deleted with the
// right to its directory; its copy is this program's own.
TEST_F(Collecting, AnUploadThisProgramMayOnlyReadIsCollected) {
  Upload("f1", "0A0B0C0D.PKT", Packet());
  t.h.fs.readOnlyFor = "F1\\IN\\0A0B0C0D.PKT";
  EXPECT_EQ(t.h.Run({"-I"}), 0) << t.h.console.text;
  EXPECT_EQ(Inbound(), "0A0B0C0D.PKT");
  EXPECT_EQ(Left("f1"), "");
  struct stat st;
  ASSERT_EQ(stat((t.h.dir / "c/ftp/in/0A0B0C0D.PKT").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_NE(st.st_mode & S_IWUSR, 0u) << "the copy is writable for its owner";
}

TEST_F(Collecting, WithoutTheSwitchNothingOfTheFeedsInboundIsTouched) {
  Upload("f1", "0A0B0C0D.PKT", Packet());
  EXPECT_EQ(t.h.Run({}), 2);
  EXPECT_EQ(Left("f1"), "0A0B0C0D.PKT");
  EXPECT_EQ(Inbound(), "");
  EXPECT_FALSE(Shows("Inbound")) << t.h.console.text;
}

TEST_F(Collecting, WhatIsNotDoneYetWaitsWithoutAWord) {
  struct Case {
    const char* name;
    std::string bytes;
    bool fresh;  // written just now, within SETTLE
  };
  const Case cases[] = {
      {".in.0A0B0C0D.PKT.", Packet(), false},  // ProFTPD's HiddenStores
      {"0A0B0C0D.PKT.part", Packet(), false},
      {"X.filepart", Packet(), false},
      {"CUT.PKT", Packet().substr(0, 70), false},    // no closing zero bytes
      {"SHORT.PKT", std::string(30, '\0'), false},   // not even a header
      {"0000FFFC.TU1", Zip().substr(0, 40), false},  // a ZIP without its end record
      {"FRESH.PKT", Packet(), true},
  };
  Configure("SETTLE 600\r\n");
  t.h.clock.unixNs = NowNs();
  for (const Case& c : cases) {
    const std::string path = Upload("f1", c.name, c.bytes);
    if (!c.fresh) {
      const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
      std::filesystem::last_write_time(path, old);
    }
  }
  EXPECT_EQ(t.h.Run({"-I"}), 2) << t.h.console.text;
  EXPECT_EQ(Inbound(), "");
  for (const Case& c : cases) EXPECT_TRUE(t.h.dir.Exists(std::string("c/ftp/f1/in/") + c.name));
  EXPECT_FALSE(Shows("Warning")) << t.h.console.text;
  // Once it has stood long enough, the fresh one goes; the others wait on.
  t.h.clock.unixNs = NowNs() + std::int64_t{601} * 1000000000;
  EXPECT_EQ(t.h.Run({"-I"}), 0) << t.h.console.text;
  EXPECT_EQ(Inbound(), "FRESH.PKT");
}

TEST_F(Collecting, ACutUploadIsNamedOnceItHasBeenCutForADay) {
  const std::string path = Upload("f1", "CUT.PKT", Packet().substr(0, 70));
  t.h.clock.unixNs = NowNs() + std::int64_t{86400 + 60} * 1000000000;
  EXPECT_EQ(t.h.Run({"-I"}), 2);
  EXPECT_TRUE(
      Shows("Warning: Upload C:\\FTP\\F1\\IN\\CUT.PKT from 1:234/5.0 has been cut off for "
            "more than a day; it stays.\n"))
      << t.h.console.text;
  EXPECT_EQ(Left("f1"), "CUT.PKT");
  (void)path;
}

TEST_F(Collecting, LinksSpecialFilesAndNamesDosCannotUseAreRefusedAndLeft) {
  Upload("f1", "REAL.PKT", Packet());
  std::filesystem::create_symlink(t.h.dir / "c/ftp/f1/in/REAL.PKT",
                                  t.h.dir / "c/ftp/f1/in/LINK.PKT");
  Upload("f2", "TWICE.PKT", Packet());
  std::filesystem::create_hard_link(t.h.dir / "c/ftp/f2/in/TWICE.PKT", t.h.dir / "c/other.pkt");
  t.h.dir.MakeDir("c/ftp/f2/in/SUBDIR");
  ASSERT_EQ(mkfifo((t.h.dir / "c/ftp/f2/in/PIPE.PKT").c_str(), 0600), 0);
  Upload("f2", "longer-than-dos.pkt", Packet());
  Upload("f2", "A+B.PKT", Packet());
  EXPECT_EQ(t.h.Run({"-I"}), 1) << t.h.console.text;
  for (const std::string& line : {
           std::string("C:\\FTP\\F1\\IN\\LINK.PKT from 1:234/5.0 refused: a symbolic link"),
           std::string("C:\\FTP\\F2\\IN\\TWICE.PKT from 2:250/101.0 refused: a file with 2 names "
                       "(hard links)"),
           std::string("C:\\FTP\\F2\\IN\\SUBDIR from 2:250/101.0 refused: not a plain file"),
           std::string("C:\\FTP\\F2\\IN\\PIPE.PKT from 2:250/101.0 refused: not a plain file"),
           std::string(
               "C:\\FTP\\F2\\IN\\LONGER-THAN-DOS.PKT from 2:250/101.0 refused: not a name a "
               "DOS mailer can use"),
           std::string("C:\\FTP\\F2\\IN\\A+B.PKT from 2:250/101.0 refused: not a name a DOS mailer "
                       "can use"),
       })
    EXPECT_TRUE(Shows("Warning: Upload " + line + "; it is left where it is.\n")) << line;
  // The file the link names is collected on its own; the link stays.
  EXPECT_EQ(Inbound(), "REAL.PKT");
  EXPECT_EQ(Left("f1"), "LINK.PKT");
  EXPECT_EQ(Left("f2"), "A+B.PKT PIPE.PKT SUBDIR TWICE.PKT longer-than-dos.pkt");
}

// The row of -S that counts a feed's uploads ready to go: the first feed's.
std::string WholeRow(std::int64_t count) {
  char row[64];
  std::snprintf(row, sizeof row, "  %-30s%8lld", "uploads in FTPIN, whole",
                static_cast<long long>(count));
  return row;
}

// A tosser or mailer under DOS (or Windows) opening "AUX.PKT" opens the
// serial port; a name starting with byte E5 is a deleted entry on FAT.
TEST_F(Collecting, DeviceNamesAndDeletedEntriesAreRefusedAndLeft) {
  const char* const refused[] = {"CON",
                                 "NUL",
                                 "nul.pkt",
                                 "AUX.PKT",
                                 "COM1.TIC",
                                 "LPT1",
                                 "PRN.ZIP",
                                 "CLOCK$",
                                 "conout$.pkt",
                                 "\xE5"
                                 "BCDEF.PKT"};
  auto upper = [](std::string name) {
    for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return name;
  };
  for (const char* name : refused) Upload("f1", name, Packet());
  Upload("f1", "0A0B0C0D.PKT", Packet());
  // Nothing opens or looks at one: on Windows the open of a device name
  // opens the device.
  std::vector<std::string> touched;
  t.h.fs.before = [&](FsOp, const std::string& path) {
    for (const char* name : refused)
      if (path.ends_with("\\" + upper(name))) touched.push_back(path);
  };
  // -S counts only what -I would take.
  EXPECT_EQ(t.h.Run({"-S"}), 0);
  EXPECT_TRUE(Shows(WholeRow(1) + " ")) << t.h.console.text;
  EXPECT_EQ(t.h.Run({"-I"}), 1) << t.h.console.text;
  EXPECT_EQ(Inbound(), "0A0B0C0D.PKT");
  EXPECT_EQ(touched, std::vector<std::string>());
  const std::string log = t.LogAfterReport();
  for (const char* name : refused) {
    EXPECT_TRUE(t.h.dir.Exists(std::string("c/ftp/f1/in/") + name)) << name;
    const std::string why = static_cast<unsigned char>(name[0]) == 0xE5
                                ? "a name starting with byte E5, FAT's mark of a deleted entry"
                                : "a DOS device name, which DOS opens as the device";
    const std::string line = "Warning: Upload C:\\FTP\\F1\\IN\\" + upper(name) +
                             " from 1:234/5.0 refused: " + why + "; it is left where it is.";
    EXPECT_TRUE(Shows(line + "\n")) << line << "\nin\n" << t.h.console.text;
    EXPECT_NE(log.find(line + "\n"), std::string::npos) << line;
  }
}

// Whatever bytes a feed puts in a name, each log line stays one line, the
// console gets no control byte, and the name is still told apart.
TEST_F(Collecting, HostileNamesAreShownEscapedInTheLogAndOnTheConsole) {
  struct Case {
    std::string name;   // as uploaded
    std::string shown;  // in the program's lines (the DOS layer gives capitals)
    enum { Refused, Collected, Passed } fate;
  } cases[] = {
      {"nl\n.pkt", "NL<0A>.PKT", Case::Refused},
      {"CR\r.PKT", "CR<0D>.PKT", Case::Refused},
      {"\x1b[31mRED.PKT", "<1B>[31MRED.PKT", Case::Refused},
      {"BEL\x07\x08.PKT", "BEL<07><08>.PKT", Case::Refused},
      {"TAB\t.PKT", "TAB<09>.PKT", Case::Refused},
      {"EOF\x1a.PKT", "EOF<1A>.PKT", Case::Refused},  // DOS's end of a text file
      {"DEL\x7f.PKT", "DEL<7F>.PKT", Case::Refused},
      {"A<0A>.PKT", "A<3C>0A>.PKT", Case::Refused},  // spelt as an escape
      {"long\x1b[2Jname.pkt", "LONG<1B>[2JNAME.PKT", Case::Refused},
      {".in.\x1b]0;title\x07.", ".IN.<1B>]0;TITLE<07>.", Case::Passed},  // a temporary's
      {"BLANK\xff.PKT", "BLANK<FF>.PKT", Case::Collected},               // CP437's blank
      {"\x80\x9b\xe1.PKT", "\x80\x9b\xe1.PKT", Case::Collected},
      {"\xc3\x84.PKT", "\xc3\x84.PKT", Case::Collected},  // UTF-8, CP437 text here
  };
  for (const Case& c : cases) Upload("f1", c.name, Packet());
  const auto clean = [](const std::string& text, const std::string& ends) {
    std::string bad;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto u = static_cast<unsigned char>(text[i]);
      if (text.compare(i, 3, kArrow) == 0) {
        i += 2;
        continue;
      }
      if ((u < 0x20 || u == 0x7F || u == 0xFF) && ends.find(text[i]) == std::string::npos)
        bad += "<" + std::to_string(u) + " at " + std::to_string(i) + ">";
    }
    return bad;
  };
  EXPECT_EQ(t.h.Run({"-S"}), 0);
  EXPECT_TRUE(Shows(WholeRow(3) + " ")) << t.h.console.text;
  EXPECT_EQ(clean(t.h.console.text, "\n"), "");
  t.h.console.text.clear();
  EXPECT_EQ(t.h.Run({"-I", "-D", "-V"}), 1) << t.h.console.text;
  t.h.console.text.clear();
  // A second run adds to the log after the first one's lines.
  EXPECT_EQ(t.h.Run({"-I", "-D", "-V"}), 2) << t.h.console.text;
  EXPECT_EQ(clean(t.h.console.text, "\n"), "") << t.h.console.text;

  const std::string log = t.h.dir.Read("c/db/KESTRIX.LOG");
  std::size_t lines = 0;
  for (std::size_t at = 0; at < log.size();) {
    std::size_t end = log.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "a line without its end at " << at;
    const std::string line = log.substr(at, end - at);
    at = end + 2;
    if (line.empty()) continue;  // after the header
    ++lines;
    // Every line starts with its date and time: none is the rest of another.
    EXPECT_TRUE(line.size() >= 19 && line[2] == '/' && line[5] == '/' && line[11] == ':' &&
                line[17] == ' ' && line[18] == ' ')
        << line;
    EXPECT_EQ(clean(line, ""), "") << line;
  }
  EXPECT_GT(lines, 2 * std::size(cases));
  for (const Case& c : cases) {
    const std::string path = "Upload C:\\FTP\\F1\\IN\\" + c.shown + " from 1:234/5.0";
    std::string line;
    switch (c.fate) {
      case Case::Refused:
        line = "Warning: " + path +
               " refused: not a name a DOS mailer can use; it is left where it is.";
        EXPECT_TRUE(t.h.dir.Exists("c/ftp/f1/in/" + c.name)) << c.shown;
        break;
      case Case::Passed:
        line = path + ": a temporary name, passed over";
        EXPECT_TRUE(t.h.dir.Exists("c/ftp/f1/in/" + c.name)) << c.shown;
        break;
      case Case::Collected:
        line = "Inbound from 1:234/5.0 : Collected " + c.shown + ", " +
               std::to_string(Packet().size()) + "b";
        EXPECT_FALSE(t.h.dir.Exists("c/ftp/f1/in/" + c.name)) << c.shown;
        EXPECT_EQ(t.h.dir.Read("c/ftp/in/" + c.name), Packet()) << c.shown;
        break;
    }
    // Shown by the second run (what it refuses and passes over), logged by both.
    if (c.fate != Case::Collected) {
      EXPECT_TRUE(Shows(line + "\n")) << line << "\n" << t.h.console.text;
    }
    EXPECT_NE(log.find("  " + line + "\r\n"), std::string::npos) << line;
  }
}

TEST_F(Collecting, ATakenNameGetsANewBaseNameAndKeepsItsExtension) {
  t.h.dir.Write("c/ftp/in/0A0B0C0D.PKT", "the tosser's own");
  t.h.dir.Write("c/ftp/in/0000FFFC.MO1", "not yet tossed");
  t.h.dir.Write("c/ftp/in/NODELIST.TIC", "older");
  Upload("f1", "0A0B0C0D.PKT", Packet());
  Upload("f1", "0000FFFC.MO1", Zip());
  Upload("f1", "NODELIST.TIC", "new");
  Upload("f2", "0A0B0C0D.PKT", Packet(50, 'q'));  // the same name from the other feed
  t.h.clock.unixNs = std::int64_t{0x7A000000} * 1000000000;
  EXPECT_EQ(t.h.Run({"-I"}), 0) << t.h.console.text;
  EXPECT_EQ(t.h.dir.Read("c/ftp/in/0A0B0C0D.PKT"), "the tosser's own");
  EXPECT_EQ(t.h.dir.Read("c/ftp/in/0000FFFC.MO1"), "not yet tossed");
  EXPECT_EQ(t.h.dir.Read("c/ftp/in/NODELIST.TIC"), "older");
  // New names count on from the clock, one for each renamed upload.
  EXPECT_EQ(t.h.dir.Read("c/ftp/in/7A000000.MO1"), Zip());
  EXPECT_EQ(t.h.dir.Read("c/ftp/in/7A000001.PKT"), Packet());
  EXPECT_EQ(t.h.dir.Read("c/ftp/in/7A000002.TIC"), "new");
  EXPECT_EQ(t.h.dir.Read("c/ftp/in/7A000003.PKT"), Packet(50, 'q'));
  EXPECT_TRUE(Shows(std::string("Inbound from 1:234/5.0 : Collected 0A0B0C0D.PKT") + kArrow +
                    "7A000001.PKT, 100b\n"))
      << t.h.console.text;
  EXPECT_TRUE(Shows(std::string("Inbound from 2:250/101.0 : Collected 0A0B0C0D.PKT") + kArrow +
                    "7A000003.PKT, 110b\n"));
}

TEST(UploadNames, NewNamesKeepTheExtension) {
  struct Case {
    const char* name;
    const char* made;
  };
  for (const Case& c : {Case{"0A0B0C0D.PKT", "0000002A.PKT"}, Case{"0000fffc.mo1", "0000002A.MO1"},
                        Case{"README", "0000002A"}, Case{"A.B.TIC", "0000002A.TIC"}}) {
    std::uint32_t seed = 42;
    EXPECT_EQ(NewUploadName(c.name, &seed), c.made) << c.name;
    EXPECT_EQ(seed, 43u);
  }
}

TEST_F(Collecting, AnUploadTheServerStillWritesStaysUntilItLetsGo) {
  const std::string path = Upload("f1", "0A0B0C0D.PKT", Packet());
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // As vsftpd does with lock_upload_files: a write lock for the upload's
    // whole time, taken by the server's own process.
    const int fd = open(path.c_str(), O_WRONLY);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    char c = fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1 || read(release[0], &c, 1) != 1) _exit(2);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_EQ(t.h.Run({"-I"}), 2) << t.h.console.text;
  EXPECT_EQ(Inbound(), "");
  EXPECT_EQ(write(release[1], "x", 1), 1);
  int status = 0;
  waitpid(child, &status, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
  EXPECT_EQ(t.h.Run({"-I"}), 0) << t.h.console.text;
  EXPECT_EQ(Inbound(), "0A0B0C0D.PKT");
}

TEST_F(Collecting, TestModeMovesNothingAndSaysWhatItWouldCollect) {
  t.h.dir.Write("c/ftp/in/0A0B0C0D.PKT", "taken");
  Upload("f1", "0A0B0C0D.PKT", Packet());
  t.h.clock.unixNs = std::int64_t{0x7A000000} * 1000000000;
  t.h.Run({"-T", "-I"});
  EXPECT_TRUE(Shows(std::string("Inbound from 1:234/5.0 : Would collect 0A0B0C0D.PKT") + kArrow +
                    "7A000000.PKT, 100b (Test Mode Active!)\n"))
      << t.h.console.text;
  EXPECT_EQ(Inbound(), "0A0B0C0D.PKT");
  EXPECT_EQ(Left("f1"), "0A0B0C0D.PKT");
}

TEST_F(Collecting, TheTransferLogHoldsBackWhatItSaysIsIncomplete) {
  // A .TIC shows no end of its own: only the log tells it is cut. (The
  // clock stands a moment after the uploads, well within a day.)
  Configure("SETTLE 0\r\nXFERLOG C:\\LOG\\XFERLOG\r\n");
  t.h.clock.unixNs = NowNs() + std::int64_t{60} * 1000000000;
  const std::string log = t.h.dir.Write("c/log/xferlog", XferLine("/in/NODELIST.TIC", 'i'));
  Upload("f2", "NODELIST.TIC", "half of it");
  Upload("f2", "OTHER.TIC", "whole");
  EXPECT_EQ(t.h.Run({"-I"}), 0) << t.h.console.text;
  EXPECT_EQ(Inbound(), "OTHER.TIC");
  // Resumed and finished: the latest entry is complete.
  testing::ScratchDir::AppendTo(log, XferLine("/in/NODELIST.TIC", 'c'));
  Upload("f2", "LATER.TIC", "later");
  testing::ScratchDir::AppendTo(log, XferLine("/in/LATER.TIC", 'i'));
  EXPECT_EQ(t.h.Run({"-I"}), 0);
  EXPECT_EQ(Inbound(), "NODELIST.TIC OTHER.TIC");
  // The log is rotated before the next run; the line that completes LATER
  // went into the old file after the last run read it, and is found there.
  std::filesystem::rename(log, log + ".1");
  testing::ScratchDir::AppendTo(log + ".1", XferLine("/in/LATER.TIC", 'c'));
  t.h.dir.Write("c/log/xferlog", XferLine("/in/ELSE.TIC", 'c'));
  EXPECT_EQ(t.h.Run({"-I"}), 0) << t.h.console.text;
  EXPECT_EQ(Inbound(), "LATER.TIC NODELIST.TIC OTHER.TIC");
  EXPECT_FALSE(Shows("Warning")) << t.h.console.text;
}

TEST_F(Collecting, ARotatedLogIsReadOnWhileTheServersSessionsStillWriteToIt) {
  // vsftpd's sessions keep the log they opened when they began: after a
  // rotation those that began before write on into the renamed file.
  Configure("XFERLOG C:\\LOG\\XFERLOG\r\nSETTLE 0\r\n");
  std::int64_t ahead = std::int64_t{1} * 1000000000;  // of what was just written
  auto run = [&] {
    t.h.clock.unixNs = NowNs() + ahead;
    return t.h.Run({"-I"});
  };
  const std::string log = t.h.dir.Write("c/log/xferlog", XferLine("/in/NODELIST.TIC", 'i'));
  Upload("f2", "NODELIST.TIC", "cut, then resumed");
  EXPECT_EQ(run(), 2) << t.h.console.text;
  std::filesystem::rename(log, log + ".1");
  t.h.dir.Write("c/log/xferlog", XferLine("/in/ELSE.TIC", 'c'));
  EXPECT_EQ(run(), 2) << t.h.console.text;
  // The session that resumed it began before the rotation.
  testing::ScratchDir::AppendTo(log + ".1", XferLine("/in/NODELIST.TIC", 'c'));
  EXPECT_EQ(run(), 0) << t.h.console.text;
  EXPECT_EQ(Inbound(), "NODELIST.TIC");
  // One such session cut an upload off: it is held back.
  Upload("f2", "CUT.TIC", "cut off");
  testing::ScratchDir::AppendTo(log + ".1", XferLine("/in/CUT.TIC", 'i'));
  EXPECT_EQ(run(), 2) << t.h.console.text;
  EXPECT_EQ(Left("f2"), "CUT.TIC");

  // Lines of both files read in one run count in the order of their times;
  // of one second the complete one as the later (cut off, and taken up
  // again at once by a session on the other side of the rotation).
  struct Case {
    const char* name;
    std::string older, newer;  // what each file gains
    bool taken;
  } cases[] = {
      {"A.TIC", XferLine("/in/A.TIC", 'i', 50, "05:03:00"),
       XferLine("/in/A.TIC", 'c', 50, "05:03:00"), true},
      {"D.TIC", XferLine("/in/D.TIC", 'c', 50, "05:03:00"),
       XferLine("/in/D.TIC", 'i', 50, "05:03:00"), true},
      {"B.TIC", XferLine("/in/B.TIC", 'c', 50, "05:03:09"),
       XferLine("/in/B.TIC", 'i', 50, "05:03:01"), true},
      {"C.TIC", XferLine("/in/C.TIC", 'i', 50, "05:03:09"),
       XferLine("/in/C.TIC", 'c', 50, "05:03:01"), false},
  };
  for (const Case& c : cases) {
    Upload("f2", c.name, "either");
    testing::ScratchDir::AppendTo(log + ".1", c.older);
    testing::ScratchDir::AppendTo(log, c.newer);
  }
  run();
  for (const Case& c : cases) {
    const std::string& where = c.taken ? Inbound() : Left("f2");
    EXPECT_NE((" " + where + " ").find(std::string(" ") + c.name + " "), std::string::npos)
        << c.name << (c.taken ? " not taken" : " taken");
  }
  EXPECT_EQ(Left("f2"), "C.TIC CUT.TIC");

  // A rotated file that has stood unchanged for a day is read no more.
  ahead = std::int64_t{2} * 86400 * 1000000000;
  run();
  testing::ScratchDir::AppendTo(log + ".1", XferLine("/in/CUT.TIC", 'c'));
  run();
  EXPECT_EQ(Left("f2"), "C.TIC CUT.TIC");
  // What waits so long is said.
  EXPECT_TRUE(
      Shows("Warning: Upload C:\\FTP\\F2\\IN\\CUT.TIC from 2:250/101.0 has been logged "
            "incomplete for more than a day; it stays.\n"))
      << t.h.console.text;
}

// A session that began before a rotation writes its line into the old file,
// and that line may come after a later line of the new file was read: the
// older entry does not undo the newer (seen in the D'Bridge harness, under
// load: the upload stayed for good).
TEST_F(Collecting, AnOlderLineReadLaterDoesNotUndoANewerOne) {
  Configure("SETTLE 600\r\nXFERLOG C:\\LOG\\XFERLOG\r\n");
  const std::string log = t.h.dir.Write("c/log/xferlog", XferLine("/in/ELSE.TIC", 'c'));
  t.h.clock.unixNs = NowNs();
  EXPECT_EQ(t.h.Run({"-I"}), 2) << t.h.console.text;  // the log is known
  Upload("f2", "X.TIC", "whole at last");
  std::filesystem::rename(log, log + ".1");
  t.h.dir.Write("c/log/xferlog", XferLine("/in/X.TIC", 'c', 13, "05:02:52"));
  t.h.clock.unixNs = NowNs();
  EXPECT_EQ(t.h.Run({"-I"}), 2) << t.h.console.text;  // not settled yet
  testing::ScratchDir::AppendTo(log + ".1", XferLine("/in/X.TIC", 'i', 5, "05:02:51"));
  t.h.clock.unixNs = NowNs() + std::int64_t{601} * 1000000000;
  EXPECT_EQ(t.h.Run({"-I"}), 0) << t.h.console.text;
  EXPECT_EQ(Inbound(), "X.TIC");
}

// Two rotations between two runs: the file in between was never seen as the
// log, and is read all the same, since it was written to after the last run
// read (seen in the D'Bridge harness under load).
TEST_F(Collecting, ALogFileRotatedAwayBeforeAnyRunSawItIsRead) {
  Configure("SETTLE 0\r\nXFERLOG C:\\LOG\\XFERLOG\r\n");
  const std::string log = t.h.dir.Write("c/log/xferlog", XferLine("/in/X.TIC", 'i', 5, "05:02:51"));
  Upload("f2", "X.TIC", "whole at last");
  t.h.clock.unixNs = NowNs();
  EXPECT_EQ(t.h.Run({"-I"}), 2) << t.h.console.text;
  std::filesystem::rename(log, log + ".2");
  t.h.dir.Write("c/log/xferlog", XferLine("/in/X.TIC", 'c', 13, "05:02:52"));
  std::filesystem::rename(log, log + ".1");
  t.h.dir.Write("c/log/xferlog", XferLine("/in/ELSE.TIC", 'c', 13, "05:02:53"));
  t.h.clock.unixNs = NowNs() + std::int64_t{60} * 1000000000;
  EXPECT_EQ(t.h.Run({"-I"}), 0) << t.h.console.text;
  EXPECT_EQ(Inbound(), "X.TIC");
}

// A deleted log's number is given to a new file (a rotation deletes the
// oldest and makes a new log): that file is read from its top, not from
// where the old one of its number was left (seen in the D'Bridge harness).
TEST_F(Collecting, ANewFileUnderAnOldFilesNumberIsReadFromItsTop) {
  Configure("SETTLE 0\r\nXFERLOG C:\\LOG\\XFERLOG\r\n");
  const std::string log = t.h.dir.Write("c/log/xferlog", XferLine("/in/X.TIC", 'i', 5, "05:02:51"));
  Upload("f2", "X.TIC", "whole at last");
  t.h.clock.unixNs = NowNs();
  EXPECT_EQ(t.h.Run({"-I"}), 2) << t.h.console.text;
  // Written anew in place: the same number, longer, and another beginning.
  std::string other = XferLine("/in/X.TIC", 'c', 13, "05:02:52");
  for (int i = 0; i < 3; ++i) other += XferLine("/in/ELSE.TIC", 'c', 1, "05:02:53");
  { std::ofstream(log, std::ios::binary | std::ios::trunc) << other; }
  t.h.clock.unixNs = NowNs() + std::int64_t{60} * 1000000000;
  EXPECT_EQ(t.h.Run({"-I"}), 0) << t.h.console.text;
  EXPECT_EQ(Inbound(), "X.TIC");
}

TEST_F(Collecting, OneFeedsCompleteUploadSaysNothingOfAnothersCutOffUnderTheSameName) {
  // Each feed's user is jailed in its own directory: both log "/in/X.TIC".
  Configure("XFERLOG C:\\LOG\\XFERLOG\r\nSETTLE 0\r\n");
  const std::string log =
      t.h.dir.Write("c/log/xferlog", XferLine("/in/X.TIC", 'i', 3, "05:02:34", "feed1") +
                                         XferLine("/in/X.TIC", 'c', 5, "05:02:35", "feed2"));
  Upload("f1", "X.TIC", "cut");
  Upload("f2", "X.TIC", "whole");
  auto run = [&] {
    t.h.clock.unixNs = NowNs() + std::int64_t{1000000000};
    return t.h.Run({"-I"});
  };
  // The other feed's of that name waits too: the log cannot tell which
  // feed's directory is whose.
  EXPECT_EQ(run(), 2) << t.h.console.text;
  EXPECT_EQ(Inbound(), "");
  testing::ScratchDir::AppendTo(log, XferLine("/in/X.TIC", 'c', 2, "05:02:36", "feed1"));
  EXPECT_EQ(run(), 0) << t.h.console.text;
  EXPECT_EQ(Left("f1"), "");
  EXPECT_EQ(Left("f2"), "");
}

TEST_F(Collecting, AFeedWithItsLoginIsHeldBackByItsOwnEntriesAlone) {
  // Both jailed users log "/in/X.TIC"; with each feed's FTPLOGIN, feed1's
  // cut upload holds back only its own.
  Configure("XFERLOG C:\\LOG\\XFERLOG\r\nSETTLE 0\r\n");
  std::string cfg = t.h.dir.Read("c/db/KESTRIX.CFG");
  for (const auto& [in, login] :
       {std::pair<std::string, std::string>{kIn1, "feed1"}, {kIn2, "feed2"}}) {
    const std::string line = "FTPIN " + in + "\r\n";
    cfg.replace(cfg.find(line), line.size(), line + "FTPLOGIN " + login + "\r\n");
  }
  t.h.dir.Write("c/db/KESTRIX.CFG", cfg);
  t.h.dir.Write("c/log/xferlog", XferLine("/in/X.TIC", 'i', 3, "05:02:34", "feed1") +
                                     XferLine("/in/X.TIC", 'c', 5, "05:02:35", "feed2") +
                                     XferLine("/out/../in/Y.TIC", 'i', 3, "05:02:36", "feed2"));
  Upload("f1", "X.TIC", "cut");
  Upload("f2", "X.TIC", "whole");
  Upload("f2", "Y.TIC", "cut");  // sent from /out as "STOR ../in/Y.TIC"
  t.h.clock.unixNs = NowNs() + std::int64_t{1000000000};
  EXPECT_EQ(t.h.Run({"-I"}), 0) << t.h.console.text;
  EXPECT_EQ(Inbound(), "X.TIC");
  EXPECT_EQ(t.h.dir.Read("c/ftp/in/X.TIC"), "whole");
  EXPECT_EQ(Left("f1"), "X.TIC");
  EXPECT_EQ(Left("f2"), "Y.TIC");
}

TEST_F(Collecting, AnUploadLoggedIncompleteForADayIsNamed) {
  Configure("XFERLOG C:\\LOG\\XFERLOG\r\n");
  t.h.dir.Write("c/log/xferlog", XferLine("/in/NODELIST.TIC", 'i'));
  Upload("f2", "NODELIST.TIC", "half of it");
  t.h.clock.unixNs = NowNs() + std::int64_t{86400 + 60} * 1000000000;
  EXPECT_EQ(t.h.Run({"-I"}), 2);
  EXPECT_TRUE(
      Shows("Warning: Upload C:\\FTP\\F2\\IN\\NODELIST.TIC from 2:250/101.0 has been "
            "logged incomplete for more than a day; it stays.\n"))
      << t.h.console.text;
  EXPECT_EQ(Left("f2"), "NODELIST.TIC");
}

TEST_F(Collecting, ALogThatCannotBeReadGivesOneWarningAndTheOtherRulesDecide) {
  Configure("XFERLOG C:\\LOG\\MISSING\r\n");
  Upload("f1", "0A0B0C0D.PKT", Packet());
  Upload("f1", "CUT.PKT", Packet().substr(0, 61));
  EXPECT_EQ(t.h.Run({"-I"}), 1) << t.h.console.text;
  EXPECT_EQ(Inbound(), "0A0B0C0D.PKT");
  const std::string& c = t.h.console.text;
  const std::string warning = "Warning: Can't read the transfer log C:\\LOG\\MISSING";
  ASSERT_NE(c.find(warning), std::string::npos) << c;
  EXPECT_EQ(c.find(warning), c.rfind(warning));
}

TEST_F(Collecting, WhatTheLogSaidLastStillHoldsWhileItCannotBeRead) {
  Configure("XFERLOG C:\\LOG\\XFERLOG\r\n");
  const std::string log = t.h.dir.Write("c/log/xferlog", XferLine("/in/NODELIST.TIC", 'i'));
  Upload("f2", "NODELIST.TIC", "half of it");
  EXPECT_EQ(t.h.Run({"-I"}), 2) << t.h.console.text;
  std::filesystem::remove(log);
  t.h.console.text.clear();
  EXPECT_EQ(t.h.Run({"-I"}), 2);
  EXPECT_TRUE(
      Shows("Warning: Can't read the transfer log C:\\LOG\\XFERLOG (error 2); what it "
            "said when last read still holds.\n"))
      << t.h.console.text;
  EXPECT_EQ(Inbound(), "");
  EXPECT_EQ(Left("f2"), "NODELIST.TIC");
}

// The feed swaps its upload for a link to a whole file just as the run
// reads the upload's end, and back before the copy: the end read is not the
// examined file's, and nothing of it is taken this run.
TEST_F(Collecting, AnEndReadThroughAnotherFileJudgesNothing) {
  const std::string whole = Packet();
  Upload("f1", "0A0B0C0D.PKT", whole.substr(0, whole.size() - 2));  // cut
  t.h.dir.Write("c/whole.pkt", whole);
  const std::string name = t.h.dir / "c/ftp/f1/in/0A0B0C0D.PKT";
  const std::string aside = t.h.dir / "c/ftp/f1/in/.cut";
  int opens = 0;
  t.h.fs.before = [&](FsOp op, const std::string& path) {
    if (op != FsOp::Open || path.find("0A0B0C0D.PKT") == std::string::npos) return;
    if (++opens == 1) {
      std::filesystem::rename(name, aside);
      std::filesystem::create_symlink(t.h.dir / "c/whole.pkt", name);
    } else if (opens == 2) {
      std::filesystem::remove(name);
      std::filesystem::rename(aside, name);
    }
  };
  t.h.clock.unixNs = NowNs() + std::int64_t{601} * 1000000000;
  t.h.Run({"-I", "-D"});
  t.h.fs.before = nullptr;
  ASSERT_GE(opens, 1) << t.h.console.text;
  if (opens == 1) {  // not opened again: put back as the feed would
    std::filesystem::remove(name);
    std::filesystem::rename(aside, name);
  }
  EXPECT_EQ(Inbound(), "") << "the cut upload was taken\n" << t.h.console.text;
  EXPECT_TRUE(Shows("0A0B0C0D.PKT from 1:234/5.0: changed while it was looked at"))
      << t.h.console.text;
  EXPECT_EQ(Left("f1"), "0A0B0C0D.PKT");
  EXPECT_EQ(t.h.dir.Read("c/whole.pkt"), whole);
}

// A FIFO where the run opens a file would stop it, its lock held, and every
// run after it would find the lock taken: the transfer log, a file beside it
// under a rotated name, or an upload that became one after it was looked
// at. Each is refused, the run ends, and the next one runs.
TEST_F(Collecting, AFifoWhereAFileWasExpectedStopsNoRun) {
  const std::string in = t.h.dir / "c/ftp/f1/in";
  struct Case {
    const char* what;
    const char* upload;  // the upload swapped for a FIFO as it is opened, if any
    std::string fifo;
    std::string shown;
  } cases[] = {
      {"the transfer log", nullptr, t.h.dir / "c/log/xferlog",
       "Warning: Can't read the transfer log C:\\LOG\\XFERLOG (error 5); what it said when last "
       "read still holds.\n"},
      {"a rotated log", nullptr, t.h.dir / "c/log/xferlog.1",
       "Warning: Can't read the transfer log's rotated file C:\\LOG\\XFERLOG.1 (error 5); it is "
       "read again next run.\n"},
      {"a packet before its end is read", "0A0B0C0D.PKT", in + "/0A0B0C0D.PKT",
       "Warning: Can't read Upload C:\\FTP\\F1\\IN\\0A0B0C0D.PKT from 1:234/5.0 (error 5); it "
       "stays for the next run.\n"},
      {"a file before its copy", "NODELIST.TIC", in + "/NODELIST.TIC",
       "Warning: Can't copy Upload C:\\FTP\\F1\\IN\\NODELIST.TIC from 1:234/5.0 to C:\\FTP\\IN; "
       "it stays for the next run.\n"},
  };
  Configure("XFERLOG C:\\LOG\\XFERLOG\r\nSETTLE 0\r\n");
  t.h.clock.unixNs = NowNs() + std::int64_t{60} * 1000000000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(t.h.dir / "c/log");
    t.h.dir.Write("c/log/xferlog", "");
    EXPECT_EQ(t.h.Run({"-I"}), 2) << t.h.console.text;  // the log is read once
    if (c.upload) {
      Upload("f1", c.upload, c.upload[0] == '0' ? Packet() : "Area NODELIST\r\n");
      t.h.fs.before = [&](FsOp op, const std::string& path) {
        if (op != FsOp::Open || path.find(c.upload) == std::string::npos) return;
        t.h.fs.before = nullptr;
        std::filesystem::remove(c.fifo);
        ASSERT_EQ(mkfifo(c.fifo.c_str(), 0600), 0);
      };
    } else {
      std::filesystem::remove(c.fifo);
      ASSERT_EQ(mkfifo(c.fifo.c_str(), 0600), 0);
    }
    Upload("f2", "0000FFFC.MO1", Zip());
    t.h.console.text.clear();
    testing::FifoRescue rescue({c.fifo});
    EXPECT_EQ(t.h.Run({"-I"}), c.shown.empty() ? 0 : 1) << t.h.console.text;
    EXPECT_FALSE(rescue.Rescued()) << "the run waited on the FIFO";
    t.h.fs.before = nullptr;
    if (!c.shown.empty()) {
      EXPECT_TRUE(Shows(c.shown)) << t.h.console.text;
    }
    EXPECT_EQ(Inbound(), "0000FFFC.MO1") << "the other feed's upload is collected";
    std::filesystem::remove(t.h.dir / "c/ftp/in/0000FFFC.MO1");
    // The lock is free: the next run runs, and refuses the FIFO upload
    // by what it is.
    t.h.console.text.clear();
    t.h.Run({"-I"});
    EXPECT_FALSE(Shows("Another KESTRIX run is active")) << t.h.console.text;
    if (c.upload) {
      EXPECT_TRUE(Shows("refused: not a plain file; it is left where it is.")) << t.h.console.text;
    }
    EXPECT_FALSE(rescue.Rescued()) << "the next run waited on the FIFO";
    std::filesystem::remove(c.fifo);
  }
}

// MAXUPLOAD: an upload larger than its feed's limit (or, without one, the
// run's) stays where it is, and is warned of once a day.
TEST_F(Collecting, AnUploadOverItsLimitStaysAndIsWarnedOfOnceADay) {
  const std::string under = Packet(40), at = Packet(42), over = Packet(44);
  ASSERT_EQ(at.size(), 102u);
  struct Case {
    const char* what;
    std::string run, feed2;  // MAXUPLOAD outside the blocks, and in feed 2's
    const char* inbound;     // what is collected
    int f1Limit, f2Limit;    // the limit each feed's OVER is held back by; 0: collected
  } cases[] = {
      {"no limit", "", "", "AT.PKT OVER.PKT OVER2.PKT UNDER.PKT", 0, 0},
      {"the run's", "MAXUPLOAD 102\r\n", "", "AT.PKT UNDER.PKT", 102, 102},
      {"feed 2's raises it", "MAXUPLOAD 102\r\n", "MAXUPLOAD 1K\r\n",
       "AT.PKT OVER2.PKT UNDER.PKT", 102, 0},
      {"feed 2's lifts it", "MAXUPLOAD 102\r\n", "MAXUPLOAD NONE\r\n",
       "AT.PKT OVER2.PKT UNDER.PKT", 102, 0},
      {"feed 2's alone", "", "MAXUPLOAD 100\r\n", "AT.PKT OVER.PKT UNDER.PKT", 0, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(t.h.dir / "c/ftp/in");
    t.h.dir.MakeDir("c/ftp/in");
    for (const char* f : {"c/ftp/f1/in", "c/ftp/f2/in"}) std::filesystem::remove_all(t.h.dir / f);
    t.h.dir.MakeDir("c/ftp/f1/in");
    t.h.dir.MakeDir("c/ftp/f2/in");
    std::filesystem::remove(t.h.dir / "c/db/KESTRIX.CAP");
    t.h.dir.Write("c/db/KESTRIX.CFG",
                  "SYSOP Kim Larsen\r\nNODE 1:234/1.0\r\nLOGFILE C:\\DB\\KESTRIX.LOG\r\n"
                  "NETDIR C:\\NETMAIL\r\nPKTDIR C:\\PKT\r\nQUEDIR C:\\QUEUE\r\n"
                  "FTPIN C:\\FTP\\IN\r\n" + c.run +
                      "BEGIN\r\nFTPFEED 1:234/5.0\r\nFTPOUT C:\\FTP\\OUT1\r\n"
                      "FTPIN C:\\FTP\\F1\\IN\r\nEND\r\n"
                      "BEGIN\r\nFTPFEED 2:250/101.0\r\nFTPOUT C:\\FTP\\OUT2\r\n" +
                      c.feed2 + "FTPIN C:\\FTP\\F2\\IN\r\nEND\r\n");
    Upload("f1", "UNDER.PKT", under);
    Upload("f1", "AT.PKT", at);
    Upload("f1", "OVER.PKT", over);
    Upload("f2", "OVER2.PKT", over);
    t.h.console.text.clear();
    t.h.Run({"-I"});
    EXPECT_EQ(Inbound(), c.inbound) << t.h.console.text;
    EXPECT_EQ(Left("f1"), c.f1Limit ? "OVER.PKT" : "");
    EXPECT_EQ(Left("f2"), c.f2Limit ? "OVER2.PKT" : "");
    for (auto [limit, upload] : {std::pair{c.f1Limit, "F1\\IN\\OVER.PKT from 1:234/5.0"},
                                 std::pair{c.f2Limit, "F2\\IN\\OVER2.PKT from 2:250/101.0"}}) {
      const std::string warning = std::string("Warning: Upload C:\\FTP\\") + upload +
                                  " is 104b, more than MAXUPLOAD " + std::to_string(limit) +
                                  "b; it stays.\n";
      EXPECT_EQ(Shows(warning), limit != 0) << warning << "\n" << t.h.console.text;
    }
  }
}

TEST_F(Collecting, AnUploadOverTheLimitIsWarnedOfOnceADayUntilItChangesOrGoes) {
  Configure("MAXUPLOAD 1K\r\n");
  const std::string big = Upload("f1", "BIG.PKT", Packet(2000));
  const std::string warning =
      "Warning: Upload C:\\FTP\\F1\\IN\\BIG.PKT from 1:234/5.0 is 2060b, more than MAXUPLOAD "
      "1024b; it stays.\n";
  const std::int64_t start = NowNs() + std::int64_t{600} * 1000000000;
  const std::int64_t hour = std::int64_t{3600} * 1000000000;
  struct Step {
    const char* what;
    std::int64_t at;  // the clock, from the start
    std::vector<std::string> args;
    bool warned;
  } steps[] = {
      {"first seen", 0, {"-I"}, true},
      {"an hour later", hour, {"-I"}, false},
      {"with -D", 2 * hour, {"-I", "-D"}, false},
      {"a day after the warning", 24 * hour, {"-I"}, true},
      {"soon after that", 25 * hour, {"-I"}, false},
  };
  for (const Step& s : steps) {
    t.h.clock.unixNs = start + s.at;
    t.h.console.text.clear();
    EXPECT_EQ(t.h.Run(s.args), 2) << s.what << "\n" << t.h.console.text;  // nothing done
    EXPECT_EQ(Shows(warning), s.warned) << s.what << "\n" << t.h.console.text;
    EXPECT_EQ(Left("f1"), "BIG.PKT") << s.what;
    if (s.args.size() > 1) {
      EXPECT_TRUE(Shows("Upload C:\\FTP\\F1\\IN\\BIG.PKT from 1:234/5.0: more than MAXUPLOAD "
                        "1024b, warned of today"))
          << t.h.console.text;
    }
  }
  // Written again, it is another upload: warned of at once.
  t.h.dir.Write("c/ftp/f1/in/BIG.PKT", Packet(3000));
  t.h.clock.unixNs = start + 26 * hour;
  t.h.console.text.clear();
  EXPECT_EQ(t.h.Run({"-I"}), 2);
  EXPECT_TRUE(Shows("BIG.PKT from 1:234/5.0 is 3060b, more than MAXUPLOAD 1024b; it stays.\n"))
      << t.h.console.text;
  // Gone, it is forgotten, and so is the file that kept it.
  EXPECT_TRUE(t.h.dir.Exists("c/db/KESTRIX.CAP"));
  std::filesystem::remove(big);
  EXPECT_EQ(t.h.Run({"-I"}), 2);
  EXPECT_FALSE(t.h.dir.Exists("c/db/KESTRIX.CAP"));
}

TEST_F(Collecting, AnUploadThatCannotBeDeletedIsNotCollected) {
  Upload("f1", "0A0B0C0D.PKT", Packet());
  Upload("f2", "0000FFFC.MO1", Zip());
  t.h.fs.refuseRemoval = "F1\\IN";  // as where the feed's directory may not be written
  EXPECT_EQ(t.h.Run({"-I"}), 1) << t.h.console.text;
  EXPECT_TRUE(
      Shows("WARNING: Can't delete Upload C:\\FTP\\F1\\IN\\0A0B0C0D.PKT from 1:234/5.0\n"
            "It stays, and nothing of it is collected.\n"))
      << t.h.console.text;
  EXPECT_EQ(Inbound(), "0000FFFC.MO1");
  EXPECT_EQ(Left("f1"), "0A0B0C0D.PKT");
}

TEST_F(Collecting, AMissingInboundIsSaidAndAFeedSharingTheGlobalOneIsPassedOver) {
  t.Config({FeedSetup{"1:234/5.0", "C:\\FTP\\OUT1", false, false, "C:\\FTP\\IN\\"},
            FeedSetup{"2:250/101.0", "C:\\FTP\\OUT2", false, false, "C:\\FTP\\GONE"}});
  t.h.dir.Write("c/ftp/in/0A0B0C0D.PKT", Packet());
  EXPECT_EQ(t.h.Run({"-I"}), 2);
  EXPECT_TRUE(
      Shows("Warning: The FTPIN C:\\FTP\\GONE of 2:250/101.0 is not there; nothing of it "
            "is collected.\n"))
      << t.h.console.text;
  EXPECT_EQ(Inbound(), "0A0B0C0D.PKT");
}


// A run commits every 500 uploads, counted over all feeds, each piece
// durable on its own: a disk
// that fails at the second commit leaves the first 500 collected and gone
// from the FTPIN and the rest where they were, and the next run takes the
// rest; nothing is taken twice or lost.
TEST_F(Collecting, ManyUploadsAreCommittedInPiecesEachDurableOnItsOwn) {
  auto count = [](const std::string& names) {
    std::istringstream in(names);
    return static_cast<int>(std::distance(std::istream_iterator<std::string>(in),
                                          std::istream_iterator<std::string>()));
  };
  Upload("f2", "0A0B0C0D.PKT", Packet());
  const int before = t.h.fs.Calls(FsOp::Flush);
  ASSERT_EQ(t.h.Run({"-I"}), 0) << t.h.console.text;
  const int perCommit = t.h.fs.Calls(FsOp::Flush) - before;
  ASSERT_GT(perCommit, 0);
  const int n = 1001;
  for (int i = 0; i < n; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%08X.PKT", 0x100 + i);
    Upload(i < 501 ? "f1" : "f2", name, Packet(10));
  }
  t.h.fs.Arm(testing::FaultFileSystem::Failing(FsOp::Flush, perCommit + 1,
                                               host::DOS_DISK_WRITE_ERROR));
  EXPECT_EQ(t.h.Run({"-I"}), host::DOS_DISK_WRITE_ERROR) << t.h.console.text;
  EXPECT_EQ(count(Inbound()), 1 + 500);
  EXPECT_EQ(count(Left("f1")) + count(Left("f2")), n - 500);
  t.h.fs.Disarm();
  EXPECT_EQ(t.h.Run({"-I"}), 0) << t.h.console.text;
  EXPECT_EQ(count(Inbound()), 1 + n);
  EXPECT_EQ(Left("f1"), "");
  EXPECT_EQ(Left("f2"), "");
}

// Each entry of an FTPIN is judged under its own host name: one that no DOS
// path reaches, or whose DOS name is another entry's too, is refused with a
// warning naming it, by -I and -D -I alike, and -S does not count it as
// waiting; what a DOS name reaches instead is never touched.
struct HostNameCase {
  const char* what;
  std::function<void(Collecting&)> make;  // the entries of F1's FTPIN
  std::vector<std::string> refused;       // "NAME from 1:234/5.0 refused: WHY", in C:\FTP\F1\IN
  std::string inbound;                    // what the inbound then holds
  std::string left;                       // what F1's FTPIN still holds
  int whole;                              // uploads -S counts as whole there
};

// By its name: gtest would print the row's bytes, padding and all.
void PrintTo(const HostNameCase& c, std::ostream* os) {
  *os << c.what;
}

struct HostNames : Collecting, ::testing::WithParamInterface<HostNameCase> {
  // The count in the row "uploads in FTPIN, whole" of the first feed.
  int WholeForFeed1() {
    const std::string& c = t.h.console.text;
    const std::size_t feed = c.find("Feed 1:234/5.0");
    const std::string label = "uploads in FTPIN, whole";
    const std::size_t row = c.find(label, feed);
    if (feed == std::string::npos || row == std::string::npos) return -1;
    return std::stoi(c.substr(row + label.size()));
  }
};

TEST_P(HostNames, AreJudgedEachUnderItsOwnName) {
  const HostNameCase& k = GetParam();
  k.make(*this);
  EXPECT_EQ(t.h.Run({"-S"}), 0) << t.h.console.text;
  EXPECT_EQ(WholeForFeed1(), k.whole) << t.h.console.text;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-I"}, std::vector<std::string>{"-D", "-I"}}) {
    t.h.console.text.clear();
    // A warning without anything collected still ends with "nothing done".
    const bool took = args.size() == 1 && !k.inbound.empty();
    EXPECT_EQ(t.h.Run(args), took ? (k.refused.empty() ? 0 : 1) : 2) << t.h.console.text;
    for (const std::string& line : k.refused)
      EXPECT_TRUE(Shows("Warning: Upload C:\\FTP\\F1\\IN\\" + line +
                        "; it is left where it is.\n"))
          << args.size() << " " << line << "\nin\n"
          << t.h.console.text;
    EXPECT_EQ(Inbound(), k.inbound);
    EXPECT_EQ(Left("f1"), k.left);
  }
  EXPECT_EQ(t.h.dir.Exists("c/ftp/f1/in/Z/B.TIC"), k.what == std::string("backslash-dir"));
}

const HostNameCase kHostNames[] = {
    {"case-link",
     [](Collecting& c) {
       c.Upload("f1", "a.pkt", Packet());
       std::filesystem::create_symlink(c.t.h.dir / "c/elsewhere.pkt",
                                       c.t.h.dir / "c/ftp/f1/in/A.PKT");
     },
     {"a.pkt from 1:234/5.0 refused: its DOS name A.PKT is also A.PKT's",
      "A.PKT from 1:234/5.0 refused: its DOS name A.PKT is also a.pkt's"},
     "",
     "A.PKT a.pkt",
     0},
    {"case-pair",
     [](Collecting& c) {
       c.Upload("f1", "a.pkt", Packet());
       c.Upload("f1", "A.PKT", Packet(50, 'q'));
     },
     {"a.pkt from 1:234/5.0 refused: its DOS name A.PKT is also A.PKT's",
      "A.PKT from 1:234/5.0 refused: its DOS name A.PKT is also a.pkt's"},
     "",
     "A.PKT a.pkt",
     0},
    {"mixed-pair",
     [](Collecting& c) {
       c.Upload("f1", "a.Pkt", Packet());
       c.Upload("f1", "A.pKT", Packet(50, 'q'));
     },
     {"a.Pkt from 1:234/5.0 refused: its DOS name A.PKT is also A.pKT's",
      "A.pKT from 1:234/5.0 refused: its DOS name A.PKT is also a.Pkt's"},
     "",
     "A.pKT a.Pkt",
     0},
    {"backslash",
     [](Collecting& c) {
       c.Upload("f1", "A\\B.PKT", Packet());
       c.Upload("f1", "C.PKT", Packet());
     },
     {"A\\B.PKT from 1:234/5.0 refused: no DOS path names it"},
     "C.PKT",
     "A\\B.PKT",
     1},
    {"backslash-dir",
     [](Collecting& c) {
       c.Upload("f1", "Z\\B.TIC", "Area NODELIST\r\n");
       c.t.h.dir.MakeDir("c/ftp/f1/in/Z");
       c.Upload("f1", "Z/B.TIC", "Area OTHER\r\n");
     },
     {"Z\\B.TIC from 1:234/5.0 refused: no DOS path names it",
      "Z from 1:234/5.0 refused: not a plain file"},
     "",
     "Z Z\\B.TIC",
     0},
    {"one-name-each",
     [](Collecting& c) {
       c.Upload("f1", "abc.pkt", Packet());
       c.Upload("f1", "0000fffc.Mo1", Zip());
     },
     {},
     "0000FFFC.MO1 ABC.PKT",
     "",
     2},
};

INSTANTIATE_TEST_SUITE_P(Collecting, HostNames, ::testing::ValuesIn(kHostNames),
                         [](const ::testing::TestParamInfo<HostNameCase>& i) {
                           std::string n = i.param.what;
                           std::erase(n, '-');
                           return n;
                         });

}  // namespace
}  // namespace kestrix
