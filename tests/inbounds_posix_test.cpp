// The directories of the collection (-I) as a hostile feed may set them up:
// an FTPIN that is the system's by another spelling or a link, one that is
// an FTPOUT or a directory of D'Bridge's or this program's, and one swapped
// for a link while a run goes on. Whole runs on a scratch tree on the
// machine's own disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "support/tree.h"

namespace kestrix {
namespace {

namespace stdfs = std::filesystem;
using testing::FeedSetup;
using testing::FsOp;

// A packet with its header and its two closing zero bytes.
std::string Packet(char seed) {
  std::string p(58, '\x02');
  for (int i = 0; i < 40; ++i) p += static_cast<char>(seed + i % 20);
  return p + std::string(2, '\0');
}

// This system (1:234/1.0, its own files in C:\DB) with feed 1 (1:234/5.0,
// FTPOUT C:\FTP\OUT1), whose FTPIN each case sets, and feed 2 (2:250/101.0,
// FTPOUT C:\FTP\OUT2, FTPIN C:\FTP\F2\IN) with one upload. A bundle waits
// for feed 1, the tosser has a packet in the inbound C:\FTP\IN, and each
// directory a feed must not collect from holds a packet of its own.
struct Directories : ::testing::Test {
  void SetUp() override {
    for (const char* d : {"c/ftp/in", "c/ftp/f1", "c/ftp/f2/in", "c/logs"}) t.h.dir.MakeDir(d);
    t.h.dir.Write("c/db/0000fffc.INF", "");
    t.h.dir.Write("c/db/fff0ff9c.INF", "");
    t.h.dir.Write("c/queue/N-00106I.005", "bundle");
    t.h.dir.Write("c/ftp/in/00000001.PKT", Packet('t'));
    t.h.dir.Write("c/ftp/f2/in/0A0B0C0D.PKT", Packet('b'));
    for (const char* d : kOwn) t.h.dir.Write(std::string(d) + "/VICTIM.PKT", Packet('v'));
  }
  void Configure(const std::string& in1, const std::string& extra = "",
                 const std::string& log = "C:\\DB\\KESTRIX.LOG") {
    t.Config({FeedSetup{"1:234/5.0", "C:\\FTP\\OUT1", false, false, in1},
              FeedSetup{"2:250/101.0", "C:\\FTP\\OUT2", false, false, "C:\\FTP\\F2\\IN"}},
             log, "C:\\QUEUE", extra);
  }
  void Link(const std::string& link, const std::string& to) {
    stdfs::create_directory_symlink(t.h.dir / to, t.h.dir / link);
  }
  bool Shows(const std::string& text) { return t.h.console.text.find(text) != std::string::npos; }
  // Nothing of these has moved: each still holds its own packet.
  void ExpectOwnUntouched() {
    for (const char* d : kOwn)
      EXPECT_EQ(t.h.dir.Read(std::string(d) + "/VICTIM.PKT"), Packet('v')) << d;
    EXPECT_EQ(t.h.dir.Read("c/ftp/in/00000001.PKT"), Packet('t'));
  }
  static constexpr const char* kOwn[] = {"c/pkt",      "c/queue",    "c/netmail", "c/db",
                                         "c/ftp/out1", "c/ftp/out2", "c/logs"};
  testing::Tree t;
};

struct SetUpCase {
  const char* name;
  std::string in1;                         // feed 1's FTPIN
  std::function<void(Directories&)> make;  // the links the case needs
  std::string extra;                       // lines after the global FTPIN (another one wins)
  std::string log = "C:\\DB\\KESTRIX.LOG";
  std::string error;  // what -I says before it refuses; empty: it collects
};

void PrintTo(const SetUpCase& c, std::ostream* os) {
  *os << c.name;
}

const char kApart[] = "With -I nothing is done while they are one directory.\n";

const SetUpCase kSetUps[] = {
    // The system's own FTPIN: passed over, as when it is written the same.
    {"a link to the system's FTPIN", "C:\\FTP\\F1\\IN",
     [](Directories& d) { d.Link("c/ftp/f1/in", "c/ftp/in"); }, "", "C:\\DB\\KESTRIX.LOG", ""},
    {"the system's FTPIN spelt with ..", "C:\\FTP\\F1\\..\\IN", nullptr, "", "C:\\DB\\KESTRIX.LOG",
     ""},
    // What a feed must never collect from.
    {"another feed's FTPOUT", "C:\\FTP\\OUT2", nullptr, "", "C:\\DB\\KESTRIX.LOG",
     "Error: The FTPIN C:\\FTP\\OUT2 of 1:234/5.0 is the FTPOUT C:\\FTP\\OUT2 of 2:250/101.0!\n"},
    {"a link to its own FTPOUT", "C:\\FTP\\F1\\IN",
     [](Directories& d) { d.Link("c/ftp/f1/in", "c/ftp/out1"); }, "", "C:\\DB\\KESTRIX.LOG",
     "Error: The FTPIN C:\\FTP\\F1\\IN of 1:234/5.0 is the FTPOUT C:\\FTP\\OUT1 of 1:234/5.0!\n"},
    {"a link to the PKTDIR", "C:\\FTP\\F1\\IN",
     [](Directories& d) { d.Link("c/ftp/f1/in", "c/pkt"); }, "", "C:\\DB\\KESTRIX.LOG",
     "Error: The FTPIN C:\\FTP\\F1\\IN of 1:234/5.0 is the PKTDIR C:\\PKT!\n"},
    {"the QUEDIR in small letters", "c:\\queue", nullptr, "", "C:\\DB\\KESTRIX.LOG",
     "Error: The FTPIN c:\\queue of 1:234/5.0 is the QUEDIR C:\\QUEUE!\n"},
    {"the NETDIR spelt with ..", "C:\\FTP\\F1\\..\\..\\NETMAIL", nullptr, "", "C:\\DB\\KESTRIX.LOG",
     "Error: The FTPIN C:\\FTP\\F1\\..\\..\\NETMAIL of 1:234/5.0 is the NETDIR C:\\NETMAIL!\n"},
    {"a link to KESTRIX's own directory", "C:\\FTP\\F1\\IN",
     [](Directories& d) { d.Link("c/ftp/f1/in", "c/db"); }, "", "C:\\DB\\KESTRIX.LOG",
     "Error: The FTPIN C:\\FTP\\F1\\IN of 1:234/5.0 is KESTRIX's own directory C:\\DB!\n"},
    {"the log's directory", "C:\\LOGS", nullptr, "", "C:\\LOGS\\KESTRIX.LOG",
     "Error: The FTPIN C:\\LOGS of 1:234/5.0 is the LOGFILE's directory C:\\LOGS!\n"},
    // The system's FTPIN where collected uploads would take the names of
    // this program's files or of D'Bridge's.
    {"the system's FTPIN in KESTRIX's own directory", "C:\\FTP\\F1\\IN",
     [](Directories& d) { d.t.h.dir.MakeDir("c/ftp/f1/in"); }, "FTPIN C:\\DB\\\r\n",
     "C:\\DB\\KESTRIX.LOG",
     "Error: The system's FTPIN C:\\DB is KESTRIX's own directory C:\\DB!\n"},
    {"the system's FTPIN a link to the PKTDIR", "C:\\FTP\\F1\\IN",
     [](Directories& d) {
       d.t.h.dir.MakeDir("c/ftp/f1/in");
       d.Link("c/ftp/pktlink", "c/pkt");
     },
     "FTPIN C:\\FTP\\PKTLINK\r\n", "C:\\DB\\KESTRIX.LOG",
     "Error: The system's FTPIN C:\\FTP\\PKTLINK is the PKTDIR C:\\PKT!\n"},
};

class DirectorySetUps : public Directories, public ::testing::WithParamInterface<SetUpCase> {};

// Without -I the FTPINs are only shown: every set-up runs as it did. With
// -I each is passed over or refused before anything moves.
TEST_P(DirectorySetUps, PassedOverOrRefusedWithIAndOnlyShownWithout) {
  const SetUpCase& c = GetParam();
  if (c.make) c.make(*this);
  Configure(c.in1, c.extra, c.log);
  EXPECT_EQ(t.h.Run({}), 0) << t.h.console.text;
  EXPECT_FALSE(Shows("Error")) << t.h.console.text;
  EXPECT_EQ(t.h.dir.Read("c/queue/N-00106I.005"), "<missing>") << "the bundle went out";
  EXPECT_EQ(t.h.dir.Read("c/ftp/f2/in/0A0B0C0D.PKT"), Packet('b'));
  ExpectOwnUntouched();

  t.h.dir.Write("c/queue/N-00106I.005", "bundle");
  for (const char* out : {"c/ftp/out1", "c/ftp/out2"}) {
    for (const auto& e : stdfs::directory_iterator(t.h.dir / out))
      if (e.path().filename() != "VICTIM.PKT") stdfs::remove(e.path());
  }
  t.h.console.text.clear();
  const int level = t.h.Run({"-I"});
  if (!c.error.empty()) {
    EXPECT_EQ(level, 245) << t.h.console.text;
    EXPECT_TRUE(Shows("\n" + c.error + kApart)) << t.h.console.text;
    // Not even the export went, nor the other feed's collection.
    EXPECT_EQ(t.h.dir.Read("c/queue/N-00106I.005"), "bundle");
    EXPECT_EQ(t.h.dir.Read("c/ftp/f2/in/0A0B0C0D.PKT"), Packet('b'));
  } else {
    EXPECT_EQ(level, 0) << t.h.console.text;
    EXPECT_FALSE(Shows("from 1:234/5.0")) << t.h.console.text;
    EXPECT_EQ(t.h.dir.List("c/ftp/in"), "00000001.PKT 0A0B0C0D.PKT");
  }
  ExpectOwnUntouched();
}

std::string SetUpName(const ::testing::TestParamInfo<SetUpCase>& param) {
  std::string name;
  for (char ch : std::string(param.param.name))
    if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
  return name;
}

INSTANTIATE_TEST_SUITE_P(Table, DirectorySetUps, ::testing::ValuesIn(kSetUps), SetUpName);

// A feed that can swap its FTPIN for a link during a run can do it between
// two runs as well: a run that begins then finds the link. A feed's FTPIN
// that is a link is not collected from, whatever it points at, but the
// system's own FTPIN (passed over, above).
TEST_F(Directories, AFeedsFtpinThatIsALinkWhenTheRunBeginsIsNotFollowed) {
  t.h.dir.Write("c/other/OTHER.PKT", Packet('o'));
  Link("c/ftp/f1/in", "c/other");
  Configure("C:\\FTP\\F1\\IN");
  EXPECT_EQ(t.h.Run({"-I"}), 1) << t.h.console.text;
  EXPECT_TRUE(
      Shows("Warning: The FTPIN C:\\FTP\\F1\\IN of 1:234/5.0 is a symbolic link, which its "
            "feed may have made; nothing of it is collected (name the directory "
            "itself).\n"))
      << t.h.console.text;
  EXPECT_EQ(t.h.dir.Read("c/other/OTHER.PKT"), Packet('o'));
  EXPECT_EQ(t.h.dir.List("c/ftp/in"), "00000001.PKT 0A0B0C0D.PKT") << "the other feed's only";
  ExpectOwnUntouched();
}

// ---------------------------------------------------------------- swapped during a run

// Feed 1's FTPIN C:\FTP\F1\IN holds X.PKT; another directory, C:\OTHER,
// holds files of the feed's names. At one host call of the run the feed
// renames its FTPIN away and puts a link to C:\OTHER in its place.
struct SwapCase {
  const char* name;
  FsOp op;
  std::string pathPart;  // the call's path holds this
  // Besides the link: a second name in C:\OTHER for the feed's own upload
  // (a hard link, made at the swap), or a file under the name it is taken
  // aside under.
  bool sameFile = false;
  bool asideName = false;
  std::string warning;  // the start of the line that says what was not done
};

void PrintTo(const SwapCase& c, std::ostream* os) {
  *os << c.name;
}

const char kNoLonger[] =
    "Warning: The FTPIN C:\\FTP\\F1\\IN of 1:234/5.0 is no longer the directory it was when "
    "the run began; nothing more of it is collected.";
const char kLeft[] =
    "Warning: C:\\FTP\\F1\\IN is no longer the directory it was when the run began; "
    "C:\\FTP\\F1\\IN\\X.PKT is left where it is!";

const SwapCase kSwaps[] = {
    // Examined, read and copied through the link: the other's file.
    {"at the examine", FsOp::Examine, "F1\\IN\\X.PKT", false, false, kNoLonger},
    // The stamp of the copy tells another file, but not the same file
    // under a second name there.
    {"between the stage and the commit, the same file there too", FsOp::Flush, "", true, false,
     kLeft},
    // In the instant between the take-aside's last look and its rename.
    {"just before the take-aside's rename", FsOp::Rename, "F1\\IN\\.", false, false,
     "Warning: C:\\FTP\\F1\\IN\\.X.PKT.del was not the file copied; it went back under its "
     "name, and C:\\FTP\\F1\\IN\\X.PKT is left where it is!"},
    // Once the copy is out, before the file aside is deleted.
    {"before the removal aside", FsOp::Rename, "FTP\\IN\\X.PKT", false, true,
     "Warning: C:\\FTP\\F1\\IN is no longer the directory it was when the run began; "
     "C:\\FTP\\F1\\IN\\.X.PKT.del stays aside, and what it held may be collected twice!"},
};

class Swaps : public Directories, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(Swaps, NothingInTheOtherDirectoryIsMovedOrDeleted) {
  const SwapCase& c = GetParam();
  t.h.dir.MakeDir("c/ftp/f1/in");
  t.h.dir.Write("c/ftp/f1/in/X.PKT", Packet('x'));
  t.h.dir.Write("c/other/Y.PKT", Packet('y'));
  // A file aside there would go back under the name, were it free.
  if (c.asideName) {
    t.h.dir.Write("c/other/.X.PKT.del", Packet('d'));
  } else {
    t.h.dir.Write("c/other/X.PKT", Packet('o'));
  }
  Configure("C:\\FTP\\F1\\IN");
  auto swapped = std::make_shared<bool>(false);
  // What the other directory holds as the other feed's upload is published,
  // after every step of feed 1's: not a moment longer may any of its files
  // be away.
  auto during = std::make_shared<std::string>("<not published>");
  t.h.fs.before = [this, &c, swapped, during](FsOp op, const std::string& path) {
    if (*swapped && op == FsOp::Rename && path.find("FTP\\IN\\0A0B0C0D.PKT") != std::string::npos)
      *during = t.h.dir.List("c/other");
    if (*swapped || op != c.op || path.find(c.pathPart) == std::string::npos) return;
    *swapped = true;
    stdfs::rename(t.h.dir / "c/ftp/f1/in", t.h.dir / "c/ftp/f1/in.old");
    if (c.sameFile) {
      stdfs::remove(t.h.dir / "c/other/X.PKT");
      stdfs::create_hard_link(t.h.dir / "c/ftp/f1/in.old/X.PKT", t.h.dir / "c/other/X.PKT");
    }
    Link("c/ftp/f1/in", "c/other");
  };
  const std::string before = t.h.dir.List("c/other");
  const std::string x = t.h.dir.Read("c/other/X.PKT");
  EXPECT_EQ(t.h.Run({"-I"}), 1) << t.h.console.text;
  ASSERT_TRUE(*swapped) << "the call was never met";
  EXPECT_TRUE(Shows(c.warning)) << t.h.console.text;
  EXPECT_EQ(*during, before);
  EXPECT_EQ(t.h.dir.List("c/other"), before);
  EXPECT_EQ(t.h.dir.Read("c/other/X.PKT"), c.sameFile ? Packet('x') : x);
  EXPECT_EQ(t.h.dir.Read("c/other/Y.PKT"), Packet('y'));
  if (c.asideName) {
    EXPECT_EQ(t.h.dir.Read("c/other/.X.PKT.del"), Packet('d'));
  }
  // Nothing of the other directory reached the inbound.
  EXPECT_NE(t.h.dir.Read("c/ftp/in/X.PKT"), Packet('o'));
  EXPECT_NE(t.h.dir.Read("c/ftp/in/Y.PKT"), Packet('y'));
  // The other feed is collected as ever.
  EXPECT_EQ(t.h.dir.Read("c/ftp/in/0A0B0C0D.PKT"), Packet('b'));
}

std::string SwapName(const ::testing::TestParamInfo<SwapCase>& param) {
  std::string name;
  for (char ch : std::string(param.param.name))
    if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
  return name;
}

INSTANTIATE_TEST_SUITE_P(Moments, Swaps, ::testing::ValuesIn(kSwaps), SwapName);

}  // namespace
}  // namespace kestrix
