// Faults injected at each step of a packet copy, a bundle export and a
// general queue item, over a D'Bridge system with every kind of queued item:
// each gives its report and errorlevel, loses nothing, and a second run
// finishes the export.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <tuple>

#include "crash/mail_system.h"
#include "support/harness.h"

namespace kestrix {
namespace {

using testing::FaultFileSystem;
using testing::FsOp;
using testing::MailSystem;
using Lines = std::vector<std::string>;
using Arm = std::function<void(FaultFileSystem&)>;

Arm Fail(FsOp op, int error, std::string pathPart, int nth = 1) {
  return [=](FaultFileSystem& fs) { fs.Arm(FaultFileSystem::Failing(op, nth, error, pathPart)); };
}

// A full disk: the write stores one byte less than it was given.
Arm Short(std::string pathPart, int nth = 1) {
  return [=](FaultFileSystem& fs) { fs.Arm(FaultFileSystem::ShortWrite(nth, 1, pathPart)); };
}

Arm Both(Arm a, Arm b) {
  return [=](FaultFileSystem& fs) {
    a(fs);
    b(fs);
  };
}

// Arms `then` once a file has been renamed to a name holding `renamedTo`: a
// fault aimed at the steps that follow one particular copy.
Arm AfterRenameTo(std::string renamedTo, Arm then) {
  return [=](FaultFileSystem& fs) {
    auto armed = std::make_shared<bool>(false);
    fs.before = [&fs, renamedTo, then, armed](FsOp op, const std::string& path) {
      if (*armed || op != FsOp::Rename || path.find(renamedTo) == std::string::npos) return;
      *armed = true;
      then(fs);
    };
  };
}

// The Nth look (Stat) at exactly this path fails: the looks that tell
// whether a feed's FTPIN is still the directory it was when the run began.
Arm FailLook(std::string path, int nth, int error) {
  return [=](FaultFileSystem& fs) {
    auto seen = std::make_shared<int>(0);
    fs.before = [&fs, path, nth, error, seen](FsOp op, const std::string& at) {
      if (op == FsOp::Stat && at == path && ++*seen == nth)
        fs.Arm(FaultFileSystem::Failing(FsOp::Stat, 1, error, path));
    };
  };
}

const int kWarnings = 1;
const int kDiskWrite = host::DOS_DISK_WRITE_ERROR;
const int kDenied = host::DOS_ACCESS_DENIED;

// Feed 1's packet is its first copy into C:\FTP\F1\OUT; its bundle is
// 0000fffc.Sa1 (the clock stands on a Saturday). Feed 2's AREAFIX request
// becomes 0000FF9C.PKT; its general queue file is rewritten through
// C:\QUEUE\.Q-00206Y.02T.tmp.
const char kPacketTemp[] = "F1\\OUT\\.";
const char kPacketError[] = "An error occured during packet move to C:\\FTP\\F1\\OUT!";
const char kBundle[] = "0000fffc.Sa";
const char kMoveError[] = "Outbound XMail : Move Error";
const char kAreafix[] = "0000FF9C.PKT";
const char kAreafixError[] = "Outbound AREAFIX Request Pkt : Move Error";
const char kTransferError[] = "Outbound file trans. : Error copying C:\\FILES\\NODEDIFF.Z51";
const char kQueueTemp[] = "QUEUE\\.Q-";
// Feed 1's packet queue file keeps its crash line and is rewritten; feed 2's
// has every line exported and is deleted.
const char kPacketQueueTemp[] = "PKT\\.Q-00106I.005";
const char kPacketQueueRewriteWarning[] =
    "WARNING: Can't rewrite Packet Queue File C:\\PKT\\Q-00106I.005";
const char kPacketQueueDeleteWarning[] =
    "WARNING: Can't delete Packet Queue File C:\\PKT\\Q-00206Y.02T";
const char kQueueFile[] = "QUEUE\\Q-00206Y.02T";
const char kQueueDeleteWarning[] =
    "WARNING: Can't delete General Queue File C:\\QUEUE\\Q-00206Y.02T";
const char kQueueRewriteWarning[] =
    "WARNING: Can't rewrite General Queue File C:\\QUEUE\\Q-00206Y.02T";

// Feed 1's upload 0A0B0C0D.PKT, collected into the inbound C:\FTP\IN; the
// FTP server's transfer log C:\LOG\XFERLOG.
const char kUpload[] = "F1\\IN\\0A0B0C0D.PKT";
const char kInbound[] = "FTP\\IN\\";
const char kUploadLookWarning[] =
    "Warning: Can't look at Upload C:\\FTP\\F1\\IN\\0A0B0C0D.PKT from 1:234/5.0 (error 100); "
    "it stays for the next run.";
const char kUploadListWarning[] =
    "Warning: Can't list the FTPIN C:\\FTP\\F1\\IN of 1:234/5.0 (error 5); its uploads stay "
    "for the next run.";
const char kUploadReadWarning[] =
    "Warning: Can't read Upload C:\\FTP\\F1\\IN\\0A0B0C0D.PKT from 1:234/5.0 (error 100); it "
    "stays for the next run.";
const char kUploadCopyWarning[] =
    "Warning: Can't copy Upload C:\\FTP\\F1\\IN\\0A0B0C0D.PKT from 1:234/5.0 to C:\\FTP\\IN; "
    "it stays for the next run.";
// Feed 1's FTPIN: looked at as the run begins (1), before the collection
// (2), before each upload is looked at (3) and after its copy (4); in the
// commit before its upload is taken aside (8) and renamed (9), and before
// the file aside is opened (12) and deleted (13).
const char kFeedIn[] = "C:\\FTP\\F1\\IN";
const char kFeedInLookWarning[] =
    "Warning: Can't look at the FTPIN C:\\FTP\\F1\\IN of 1:234/5.0 (error 100); nothing of it "
    "is collected.";
const char kFeedInLookLaterWarning[] =
    "Warning: Can't look at the FTPIN C:\\FTP\\F1\\IN of 1:234/5.0 (error 100); nothing more "
    "of it is collected.";
const char kFeedInLostAside[] =
    "Warning: C:\\FTP\\F1\\IN is no longer the directory it was when the run began; "
    "C:\\FTP\\F1\\IN\\0A0B0C0D.PKT is left where it is!";
const char kFeedInLostRemoval[] =
    "Warning: C:\\FTP\\F1\\IN is no longer the directory it was when the run began; "
    "C:\\FTP\\F1\\IN\\.0A0B0C0D.PKT.del stays aside, and what it held may be collected twice!";
const char kUploadAsideLookWarning[] =
    "Warning: C:\\FTP\\F1\\IN\\.0A0B0C0D.PKT.del could not be looked at (DOS error 100); it "
    "went back under its name, and C:\\FTP\\F1\\IN\\0A0B0C0D.PKT is left where it is!";
const char kTransferLogWarning[] =
    "Warning: Can't read the transfer log C:\\LOG\\XFERLOG (error 100); what it said when "
    "last read still holds.";

const char kOverLimitWarning[] =
    "Warning: Upload C:\\FTP\\F2\\IN\\BIG.TIC from 2:250/101.0 is 3000b, more than MAXUPLOAD "
    "2048b; it stays.";
const char kRotatedLogWarning[] =
    "Warning: Can't read the transfer log's rotated file C:\\LOG\\XFERLOG.1 (error 100); it is "
    "read again next run.";

struct FaultCase {
  const char* name;
  Arm arm;
  int errorlevel;
  Lines logged;                      // texts that must stand in the log, in this order
  std::string shown;                 // the start of a console line that must be there
  bool onlyExportableLines = false;  // no passed-over lines in the general queue file
  // The transfer log cannot be read in the first run: the upload it calls
  // incomplete shows no end of its own, and the other rules take it.
  bool noTransferLog = false;
  // Feed 2 has a MAXUPLOAD its upload BIG.TIC is over: it is warned of, and
  // the warning kept in C:\DB\KESTRIX.CAP.
  bool overLimit = false;
  // Its rotated file cannot be read: the upload only it calls incomplete
  // is taken.
  bool noRotatedLog = false;
};

const FaultCase kCases[] = {
    // A netmail packet.
    {"packet: the hidden copy cannot be made",
     Fail(FsOp::Open, kDenied, kPacketTemp),
     kWarnings,
     {kPacketError},
     kPacketError},
    {"packet: disk full", Short(kPacketTemp), kWarnings, {kPacketError}, kPacketError},
    {"packet: disk full and the hidden copy cannot be taken away",
     Both(Short(kPacketTemp), Fail(FsOp::Delete, kDenied, kPacketTemp)),
     kWarnings,
     {kPacketError},
     kPacketError},
    {"packet: a write fails",
     Fail(FsOp::Write, kDiskWrite, kPacketTemp),
     kDiskWrite,
     {},
     "Runtime error 101 at write C:\\FTP\\F1\\OUT\\"},
    // The staged copies are made durable by one group flush: a failure
    // there names their directory, or the file when it is named.
    {"packet: the sync fails",
     Fail(FsOp::Flush, kDiskWrite, "F1\\OUT\\"),
     kDiskWrite,
     {},
     "Runtime error 101 at sync C:\\FTP\\F1\\OUT\\"},
    {"packet: the close fails",
     Fail(FsOp::Close, kDiskWrite, kPacketTemp),
     kDiskWrite,
     {},
     "Runtime error 101 at close C:\\FTP\\F1\\OUT\\"},
    // Renames come once the batch's journal is down: one that fails ends the
    // run, and the next run finishes the batch from the journal.
    {"packet: the rename fails",
     Fail(FsOp::Rename, kDenied, "F1\\OUT\\"),
     kDenied,
     {},
     "Runtime error 005 at rename C:\\FTP\\F1\\OUT\\"},
    {"packet: the directory sync fails",
     AfterRenameTo("F1\\OUT\\", Fail(FsOp::Flush, kDiskWrite, "F1\\OUT")),
     kDiskWrite,
     {},
     "Runtime error 101 at sync C:\\FTP\\F1\\OUT\\"},
    // Found only when it is deleted: the copy is out, so the packet's lines
    // leave; what the next copy of it sends again, the warning says.
    {"packet: the queued packet cannot be deleted",
     Fail(FsOp::Delete, kDenied, "PKT\\N-00106I.005"),
     kWarnings,
     {"WARNING: Can't delete Packet C:\\PKT\\N-00106I.005", "Duplicate netmail will result."},
     "WARNING: Can't delete Packet C:\\PKT\\N-00106I.005"},
    // Its packet is out; the message keeps its queue line, so that D'Bridge
    // does not pack it again, and the next packet of its flavour marks it.
    {"packet: the message cannot be marked sent",
     Fail(FsOp::Write, kDiskWrite, "10.MSG"),
     kWarnings,
     {"Warning: Unable to update message C:\\NETMAIL\\10.MSG!"},
     "Warning: Unable to update message C:\\NETMAIL\\10.MSG!"},
    {"packet: the kill-sent message cannot be deleted",
     Fail(FsOp::Delete, kDenied, "11.MSG"),
     kWarnings,
     {"Warning: Unable to update message C:\\NETMAIL\\11.MSG!"},
     "Warning: Unable to update message C:\\NETMAIL\\11.MSG!"},
    {"packet queue file: disk full under the rewrite",
     Short(kPacketQueueTemp),
     kWarnings,
     {kPacketQueueRewriteWarning},
     kPacketQueueRewriteWarning},
    {"packet queue file: the rewrite's rename fails",
     Fail(FsOp::Rename, kDenied, "PKT\\Q-00106I.005"),
     kWarnings,
     {kPacketQueueRewriteWarning},
     kPacketQueueRewriteWarning},
    {"packet queue file: a write of the rewrite fails",
     Fail(FsOp::Write, kDiskWrite, kPacketQueueTemp),
     kDiskWrite,
     {},
     "Runtime error 101 at write C:\\PKT\\Q-00106I.005."},
    {"packet queue file: fully exported, it cannot be deleted",
     Fail(FsOp::Delete, kDenied, "PKT\\Q-00206Y.02T"),
     kWarnings,
     {kPacketQueueDeleteWarning},
     kPacketQueueDeleteWarning},
    {"file attach: disk full",
     Short("OUT\\.ATTACH1"),
     kWarnings,
     {"An error occured during file attach copy to C:\\FTP\\F1\\OUT!"},
     "An error occured during file attach copy to C:\\FTP\\F1\\OUT!"},

    // An ArcMail bundle.
    {"bundle: the hidden copy cannot be made",
     Fail(FsOp::Open, kDenied, kBundle),
     kWarnings,
     {kMoveError},
     kMoveError},
    {"bundle: disk full", Short(kBundle), kWarnings, {kMoveError}, kMoveError},
    {"bundle: a write fails",
     Fail(FsOp::Write, kDiskWrite, kBundle),
     kDiskWrite,
     {},
     "Runtime error 101 at write C:\\FTP\\F1\\OUT\\0000fffc.Sa1."},
    {"bundle: the sync fails",
     Fail(FsOp::Flush, kDiskWrite, "F1\\OUT\\"),
     kDiskWrite,
     {},
     "Runtime error 101 at sync C:\\FTP\\F1\\OUT\\"},
    {"bundle: the rename fails",
     Fail(FsOp::Rename, kDenied, kBundle),
     kDenied,
     {},
     "Runtime error 005 at rename C:\\FTP\\F1\\OUT\\0000fffc.Sa1."},
    {"bundle: the directory sync fails",
     AfterRenameTo(kBundle, Fail(FsOp::Flush, kDiskWrite, "F1\\OUT")),
     kDiskWrite,
     {},
     "Runtime error 101 at sync C:\\FTP\\F1\\OUT\\"},
    {"bundle: the queued bundle cannot be deleted",
     Fail(FsOp::Delete, kDenied, "QUEUE\\N-00106I.005"),
     kWarnings,
     {"WARNING: Can't delete XMail C:\\QUEUE\\N-00106I.005",
      "Duplicates Net/Echomail will result."},
     "WARNING: Can't delete XMail C:\\QUEUE\\N-00106I.005"},
    {"bundle: the history cannot be rewritten",
     Fail(FsOp::Open, kDenied, "0000fffc.INF", 2),
     kWarnings,
     {"Warning: Unable to rewrite C:\\DB\\0000fffc.INF!",
      "Warning: Unable to store ArcMail History Information!"},
     "Warning: Unable to rewrite C:\\DB\\0000fffc.INF!"},
    {"bundle: disk full under the history",
     Short("0000fffc.INF"),
     kDiskWrite,
     {},
     "Runtime error 101 at write C:\\DB\\0000fffc.INF."},

    // An AREAFIX request and a file transfer of a general queue file.
    {"AREAFIX request: disk full", Short(kAreafix), kWarnings, {kAreafixError}, kAreafixError},
    {"AREAFIX request: a write fails",
     Fail(FsOp::Write, kDiskWrite, kAreafix),
     kDiskWrite,
     {},
     "Runtime error 101 at write C:\\FTP\\F2\\OUT\\0000FF9C.PKT."},
    {"AREAFIX request: the sync fails",
     Fail(FsOp::Flush, kDiskWrite, "F2\\OUT\\"),
     kDiskWrite,
     {},
     "Runtime error 101 at sync C:\\FTP\\F"},
    {"AREAFIX request: the rename fails",
     Fail(FsOp::Rename, kDenied, kAreafix),
     kDenied,
     {},
     "Runtime error 005 at rename C:\\FTP\\F2\\OUT\\0000FF9C.PKT."},
    {"AREAFIX request: the request cannot be deleted",
     Fail(FsOp::Delete, kDenied, "FILES\\AREAFIX.PKT"),
     kWarnings,
     {"WARNING: Can't delete AREAFIX Request C:\\FILES\\AREAFIX.PKT",
      "Duplicate requests will result."},
     "WARNING: Can't delete AREAFIX Request C:\\FILES\\AREAFIX.PKT"},
    {"file transfer: disk full",
     Short("OUT\\.NODEDIFF"),
     kWarnings,
     {kTransferError},
     kTransferError},
    {"file transfer: a write fails",
     Fail(FsOp::Write, kDiskWrite, "OUT\\.NODEDIFF"),
     kDiskWrite,
     {},
     "Runtime error 101 at write C:\\FTP\\F2\\OUT\\NODEDIFF.Z51."},
    {"file transfer: the rename fails",
     Fail(FsOp::Rename, kDenied, "OUT\\NODEDIFF"),
     kDenied,
     {},
     "Runtime error 005 at rename C:\\FTP\\F2\\OUT\\NODEDIFF.Z51."},

    // The general queue file, rewritten to hold what was not exported. A
    // file left as it was holds lines already exported: a warning.
    {"queue file: disk full under the rewrite",
     Short(kQueueTemp),
     kWarnings,
     {kQueueRewriteWarning},
     kQueueRewriteWarning},
    {"queue file: the rewrite's rename fails",
     Fail(FsOp::Rename, kDenied, kQueueFile),
     kWarnings,
     {kQueueRewriteWarning},
     kQueueRewriteWarning},
    {"queue file: a write of the rewrite fails",
     Fail(FsOp::Write, kDiskWrite, kQueueTemp),
     kDiskWrite,
     {},
     "Runtime error 101 at write C:\\QUEUE\\Q-00206Y.02T."},
    {"queue file: the rewrite's sync fails",
     Fail(FsOp::Flush, kDiskWrite, "QUEUE\\"),
     kDiskWrite,
     {},
     "Runtime error 101 at sync C:\\"},
    // An upload collected into the inbound: the look at it, the read of its
    // end, its copy, and its removal once the copy is out.
    {"upload: its FTPIN cannot be listed",
     Fail(FsOp::Survey, kDenied, "F1\\IN"),
     kWarnings,
     {kUploadListWarning},
     kUploadListWarning},
    {"upload: it cannot be looked at",
     Fail(FsOp::Examine, host::DOS_DISK_READ_ERROR, kUpload),
     kWarnings,
     {kUploadLookWarning},
     kUploadLookWarning},
    {"upload: its end cannot be read",
     Fail(FsOp::Read, host::DOS_DISK_READ_ERROR, kUpload),
     kWarnings,
     {kUploadReadWarning},
     kUploadReadWarning},
    {"upload: the copy into the inbound cannot be made",
     Fail(FsOp::Open, kDenied, kInbound),
     kWarnings,
     {kUploadCopyWarning},
     kUploadCopyWarning},
    {"upload: disk full in the inbound",
     Short(kInbound),
     kWarnings,
     {kUploadCopyWarning},
     kUploadCopyWarning},
    {"upload: a write into the inbound fails",
     Fail(FsOp::Write, kDiskWrite, kInbound),
     kDiskWrite,
     {},
     "Runtime error 101 at write C:\\FTP\\IN\\"},
    {"upload: the look for its holes fails",
     Fail(FsOp::DataAhead, host::DOS_DISK_READ_ERROR, kUpload),
     host::DOS_DISK_READ_ERROR,
     {},
     "Runtime error 100 at read C:\\FTP\\F1\\IN\\0A0B0C0D.PKT"},
    {"upload: the sync of the inbound fails",
     Fail(FsOp::Flush, kDiskWrite, kInbound),
     kDiskWrite,
     {},
     "Runtime error 101 at sync C:\\FTP\\IN\\"},
    // The looks at the feed's FTPIN that hold it as the directory it was.
    {"upload: its FTPIN cannot be looked at as the run begins",
     FailLook(kFeedIn, 1, host::DOS_DISK_READ_ERROR),
     kWarnings,
     {kFeedInLookWarning},
     kFeedInLookWarning},
    {"upload: its FTPIN cannot be looked at before the upload is",
     FailLook(kFeedIn, 3, host::DOS_DISK_READ_ERROR),
     kWarnings,
     {kFeedInLookLaterWarning},
     kFeedInLookLaterWarning},
    {"upload: its FTPIN cannot be looked at after the upload's copy",
     FailLook(kFeedIn, 4, host::DOS_DISK_READ_ERROR),
     kWarnings,
     {kFeedInLookLaterWarning},
     kFeedInLookLaterWarning},
    {"upload: its FTPIN cannot be looked at before the take-aside",
     FailLook(kFeedIn, 8, host::DOS_DISK_READ_ERROR),
     kWarnings,
     {kFeedInLostAside},
     kFeedInLostAside},
    {"upload: its FTPIN cannot be looked at just before the take-aside's rename",
     FailLook(kFeedIn, 9, host::DOS_DISK_READ_ERROR),
     kWarnings,
     {kFeedInLostAside},
     kFeedInLostAside},
    {"upload: the upload aside cannot be looked at once renamed",
     AfterRenameTo(".0A0B0C0D.PKT.del",
                   Fail(FsOp::Stat, host::DOS_DISK_READ_ERROR, ".0A0B0C0D.PKT.del")),
     kWarnings,
     {kUploadAsideLookWarning},
     kUploadAsideLookWarning},
    {"upload: its FTPIN cannot be looked at before the removal aside",
     FailLook(kFeedIn, 12, host::DOS_DISK_READ_ERROR),
     kWarnings,
     {kFeedInLostRemoval},
     kFeedInLostRemoval},
    {"upload: its FTPIN cannot be looked at just before the deletion aside",
     FailLook(kFeedIn, 13, host::DOS_DISK_READ_ERROR),
     kWarnings,
     {kFeedInLostRemoval},
     kFeedInLostRemoval},
    {"upload: the transfer log cannot be read",
     Fail(FsOp::Open, host::DOS_DISK_READ_ERROR, "XFERLOG"),
     kWarnings,
     {kTransferLogWarning},
     kTransferLogWarning,
     false,
     true},
    {"upload over its limit: the warnings kept cannot be read",
     Fail(FsOp::Open, host::DOS_DISK_READ_ERROR, "KESTRIX.CAP"),
     kWarnings,
     {kOverLimitWarning},
     kOverLimitWarning,
     false,
     false,
     true},
    {"upload over its limit: the warnings cannot be kept",
     Fail(FsOp::Open, kDenied, "KESTRIX.CAP", 2),
     kWarnings,
     {kOverLimitWarning},
     kOverLimitWarning,
     false,
     false,
     true},
    {"upload over its limit: the warnings kept cannot be put in place",
     Fail(FsOp::Rename, kDenied, "KESTRIX.CAP"),
     kWarnings,
     {kOverLimitWarning},
     kOverLimitWarning,
     false,
     false,
     true},
    {"upload: the transfer log's rotated file cannot be read",
     Fail(FsOp::Read, host::DOS_DISK_READ_ERROR, "XFERLOG.1"),
     kWarnings,
     {kRotatedLogWarning},
     kRotatedLogWarning,
     false,
     false,
     false,
     true},
    {"queue file: fully exported, it cannot be deleted",
     Fail(FsOp::Delete, kDenied, kQueueFile),
     kWarnings,
     {kQueueDeleteWarning},
     kQueueDeleteWarning,
     true},
};

// The sample system with an ArcMail history for both feeds, so that a clean
// run ends with 0 and a warning shows in the errorlevel.
MailSystem FaultSystem(bool onlyExportableLines, bool overLimit = false) {
  MailSystem s = testing::SampleMailSystem();
  s.otherFiles["c/DB/fff0ff9c.INF"] = "";
  // The upload over its limit warns in every first run: only the rows
  // about it keep it, so that a clean run ends with 0.
  if (!overLimit) {
    std::string& cfg = s.otherFiles["c/DB/KESTRIX.CFG"];
    cfg.erase(cfg.find("MAXUPLOAD 2K\r\n"), 14);
    s.items.erase(std::remove_if(s.items.begin(), s.items.end(),
                                 [](const testing::QueuedItem& it) {
                                   return it.label == "feed 2 upload over its limit";
                                 }),
                  s.items.end());
  }
  if (onlyExportableLines) {
    std::string g;
    std::vector<testing::QueuedItem> kept;
    for (const testing::QueuedItem& it : s.items) {
      bool line = it.kind == testing::ItemKind::Areafix || it.kind == testing::ItemKind::Transfer ||
                  it.kind == testing::ItemKind::Request;
      if (line && !it.exportable) continue;
      if (line) g += it.queueLine + "\r\n";
      kept.push_back(it);
    }
    // The messages name their packets by place in the list, and the lines
    // that go come after every packet.
    s.items = kept;
    s.otherFiles["c/QUEUE/Q-00206Y.02T"] = g;
  }
  return s;
}

// The texts of the log's lines, without their stamps.
Lines LogTexts(const testing::RunHarness& h) {
  Lines texts;
  std::istringstream in(h.dir.Read("c/DB/KESTRIX.LOG"));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    texts.push_back(line.size() >= 19 ? line.substr(19) : line);
  }
  return texts;
}

bool InOrder(const Lines& texts, const Lines& wanted) {
  std::size_t at = 0;
  for (const std::string& t : texts)
    if (at < wanted.size() && t == wanted[at]) ++at;
  return at == wanted.size();
}

bool ShownLine(const std::string& console, const std::string& start) {
  std::istringstream in(console);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(start, 0) == 0) return true;
  return false;
}

void PrintTo(const FaultCase& k, std::ostream* os) {
  *os << k.name;
}

// Runs one case and a second, undisturbed run after it; `named`: with the
// staged copies under hidden names, as where the host has no unnamed files.
void RunCase(const FaultCase& k, bool named = false) {
  testing::RunHarness h;
  h.fs.refuseUnnamed = named;
  h.clock.step = 7;  // packet names are made from the clock
  MailSystem system = FaultSystem(k.onlyExportableLines, k.overLimit);
  testing::WriteMailSystem(h.dir.Path(), system);
  if (k.noTransferLog)
    for (testing::QueuedItem& it : system.items)
      if (it.label == "feed 1 upload logged incomplete" ||
          it.label == "feed 2 upload logged incomplete in the rotated log")
        it.exportable = true;
  if (k.noRotatedLog)
    for (testing::QueuedItem& it : system.items)
      if (it.label == "feed 2 upload logged incomplete in the rotated log") it.exportable = true;

  k.arm(h.fs);
  EXPECT_EQ(h.Run(system.args), k.errorlevel) << h.console.text;
  EXPECT_GT(h.fs.Hits(), 0) << "the fault was never met";
  EXPECT_EQ(h.fs.OpenFiles(), 0) << "a file was left open";
  EXPECT_TRUE(InOrder(LogTexts(h), k.logged)) << h.dir.Read("c/DB/KESTRIX.LOG");
  EXPECT_TRUE(ShownLine(h.console.text, k.shown)) << h.console.text;
  testing::Findings after = testing::CheckMailSystem(h.dir.Path(), system);
  for (const std::string& p : after.problems) ADD_FAILURE() << "after the fault: " << p;

  // The faults are spent: a second run exports whatever is still queued.
  h.fs.before = nullptr;
  h.console.text.clear();
  int second = h.Run(system.args);
  EXPECT_LE(second, 2) << h.console.text;
  testing::Findings finished = testing::CheckMailSystem(h.dir.Path(), system);
  for (const std::string& p : finished.problems) ADD_FAILURE() << "after the second run: " << p;
  EXPECT_EQ(finished.stillQueued, 0) << "an item was not exported by the second run";
}

// A case's name in ctest: its words run together, and the way its copies
// were staged.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<std::tuple<Case, bool>>& param) {
  std::string name;
  for (char c : std::string(std::get<0>(param.param).name))
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  return name + (std::get<1>(param.param) ? "_NamedTemporaries" : "_Unnamed");
}

class FaultsTest : public ::testing::TestWithParam<std::tuple<FaultCase, bool>> {};

TEST_P(FaultsTest, ReportsAndLosesNothing) {
  RunCase(std::get<0>(GetParam()), std::get<1>(GetParam()));
}

// Each case with the staged copies unnamed until the commit (as the host
// makes them where it can), and under hidden names.
INSTANTIATE_TEST_SUITE_P(EveryCopyPath, FaultsTest,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()),
                         CaseName<FaultCase>);

// A full disk under the log ends the run as it should; the line it could not
// finish must not stay in the log without its line end, or every later run
// appends to that broken line. The log is cut back to its length before the
// line.
TEST(FaultsLog, ADiskFullUnderTheLogLeavesNoBrokenLine) {
  RunCase({"log: disk full after a packet went out",
           AfterRenameTo("F1\\OUT\\", Short("KESTRIX.LOG")),
           kDiskWrite,
           {},
           "Runtime error 101 at write C:\\DB\\KESTRIX.LOG."});
}

// Found with a broken build under the crash harness, in the real program: a
// message line whose packet is not there took the result of the feed's
// latest copy, even when that copy was of another flavour's packet. Here the
// C packet goes out, the queue names kill-sent message 2 in an N packet that
// D'Bridge never made (or lost); message 2 must stay, never exported.
TEST(FaultsFoundByTheHarness, AnotherFlavoursCopyNeverMarksOrKillsAMessage) {
  testing::RunHarness h;
  h.clock.step = 7;
  MailSystem s;
  s.outbound = {"c/FTP/F1/OUT"};
  s.otherFiles["c/DB/KESTRIX.CFG"] =
      "SYSOP Kim Larsen\r\nNODE 1:234/1.0\r\nLOGFILE C:\\DB\\KESTRIX.LOG\r\n"
      "NETDIR C:\\NETMAIL\r\nPKTDIR C:\\PKT\r\nQUEDIR C:\\QUEUE\r\nFTPIN C:\\FTP\\IN\r\n"
      "BEGIN\r\nFTPFEED 1:234/5.0\r\nFTPOUT C:\\FTP\\F1\\OUT\r\nSEND_CRASH\r\nEND\r\n";
  s.otherFiles["c/DB/0000fffc.INF"] = "";
  s.otherFiles["c/PKT/Q-00106I.005"] =
      "C M P1 1:234/1.0 1:234/5.0\r\nN M K2 1:234/1.0 1:234/5.0\r\nN M P3 1:234/1.0 1:234/5.0\r\n";
  s.items.push_back({"C packet", 1, testing::ItemKind::Packet, true, "c/PKT/C-00106I.005",
                     "c/PKT/Q-00106I.005", "", testing::ItemBytes("C packet", 100)});
  s.messages.push_back(
      {1, 0, false, testing::MessageBytes(1, 0x0101), "C M P1 1:234/1.0 1:234/5.0"});
  // Messages 2 and 3 are carried by an N packet that is not there.
  s.messages.push_back({2, 1, true, testing::MessageBytes(2, 0x0181), ""});
  s.messages.push_back({3, 1, false, testing::MessageBytes(3, 0x0101), ""});
  testing::WriteMailSystem(h.dir.Path(), s);

  h.Run({});
  testing::Findings f = testing::CheckMailSystem(h.dir.Path(), s);
  EXPECT_TRUE(f.problems.empty()) << ::testing::PrintToString(f.problems);
  EXPECT_TRUE(h.dir.Exists("c/NETMAIL/2.MSG")) << "a kill-sent message that never went is gone";
}

// Found by the general queue fuzzer, in the real program: D'Bridge names
// every AREAFIX request for a feed alike, and a request copied over a
// destination that is still in the outbound directory replaced it. The first
// request's source is deleted once it is copied, so when the second took its
// name, the first was gone for good. The second now waits in the queue.
TEST(FaultsFoundByTheHarness, AnAreafixRequestNeverReplacesOneStillInTheOutbound) {
  testing::RunHarness h;
  h.clock.step = 7;
  MailSystem s;
  s.outbound = {"c/FTP/F1/OUT"};
  s.otherFiles["c/DB/KESTRIX.CFG"] =
      "SYSOP Kim Larsen\r\nNODE 1:234/1.0\r\nLOGFILE C:\\DB\\KESTRIX.LOG\r\n"
      "NETDIR C:\\NETMAIL\r\nPKTDIR C:\\PKT\r\nQUEDIR C:\\QUEUE\r\nFTPIN C:\\FTP\\IN\r\n"
      "BEGIN\r\nFTPFEED 1:234/5.0\r\nFTPOUT C:\\FTP\\F1\\OUT\r\nEND\r\n";
  s.otherFiles["c/DB/0000fffc.INF"] = "";
  const std::string g = "c/QUEUE/Q-00106I.005";
  for (int n : {1, 2}) {
    std::string name = "AREAFIX" + std::to_string(n) + ".PKT";
    s.items.push_back({"AREAFIX request " + std::to_string(n), 1, testing::ItemKind::Areafix, true,
                       "c/FILES/" + name, g, "N R C:\\FILES\\" + name + " 0000FFFC.PKT",
                       testing::ItemBytes(name, static_cast<std::size_t>(70 + n))});
    s.otherFiles[g] += s.items.back().queueLine + "\r\n";
  }
  testing::WriteMailSystem(h.dir.Path(), s);

  h.Run({});
  testing::Findings f = testing::CheckMailSystem(h.dir.Path(), s);
  EXPECT_TRUE(f.problems.empty()) << ::testing::PrintToString(f.problems);
}

// ---------------------------------------------------------------- lasting faults

// A disk that stays broken over several runs, at each step of the commit and
// of the recovery of a commit: every run in between loses nothing, marks
// nothing whose copy is not out, and once the fault is gone the next run
// finishes with every item out once.
struct LastingCase {
  const char* name;
  Arm arm;
  int runs;                  // runs with the fault armed
  int doubles = 0;           // copies sent again, each with the warning that says so
  bool unmarked = false;     // a message whose packet went out keeps its line, unmarked
  bool unnamedOnly = false;  // a step only unnamed copies take
};

Arm Lasting(FsOp op, int error, std::string pathPart, int nth = 1) {
  return [=](FaultFileSystem& fs) { fs.Arm(FaultFileSystem::Lasting(op, error, pathPart, nth)); };
}

const char kJournalName[] = "KESTRIX.JNL";

const LastingCase kLasting[] = {
    // The journal's own flush: syncfs reports the write-back errors of
    // every file on its file system, other programs' too.
    {"the journal's flush fails once", Fail(FsOp::Flush, kDiskWrite, kJournalName), 1},
    {"the journal's flush fails for two runs", Lasting(FsOp::Flush, kDiskWrite, kJournalName), 2},
    {"the journal's flush fails for three runs", Lasting(FsOp::Flush, kDiskWrite, kJournalName), 3},
    {"the journal cannot be written", Lasting(FsOp::Write, kDiskWrite, kJournalName), 2},
    {"the journal cannot be created", Lasting(FsOp::Open, kDenied, kJournalName), 2},
    {"the journal cannot be deleted", Lasting(FsOp::Delete, kDenied, kJournalName), 2},
    {"the journal cannot be opened by the next run",
     Both(AfterRenameTo("F2\\OUT\\", Lasting(FsOp::Rename, kDenied, "F2\\OUT\\")),
          Lasting(FsOp::Open, host::DOS_DISK_READ_ERROR, kJournalName, 2)),
     2},
    // A publication's rename, and the commit's retry of it.
    {"the second publication cannot be renamed, once", Fail(FsOp::Rename, kDenied, "F1\\OUT\\", 2),
     1},
    {"the second publication cannot be renamed, twice",
     Both(Fail(FsOp::Rename, kDenied, "F1\\OUT\\", 2), Fail(FsOp::Rename, kDenied, "F1\\OUT\\", 3)),
     1},
    {"no publication can be renamed for two runs", Lasting(FsOp::Rename, kDenied, "F2\\OUT\\"), 2},
    // Naming the unnamed copies, and making their names durable.
    {"an unnamed copy cannot be named", Lasting(FsOp::LinkUnnamed, kDenied, "F1\\OUT\\"), 2, 0,
     false, true},
    {"the names' flush fails", Lasting(FsOp::Flush, kDiskWrite, "F1\\OUT\\", 2), 2},
    {"the flush after the hand-offs fails",
     AfterRenameTo("F1\\OUT\\", Lasting(FsOp::Flush, kDiskWrite, "NETMAIL")), 2},
    // What the commit looks at again before the journal.
    {"a source cannot be looked at again", Lasting(FsOp::Stat, kDiskWrite, "PKT\\N-", 2), 2},
    {"a queue file cannot be read again", Lasting(FsOp::Info, host::DOS_DISK_READ_ERROR, "Q-"), 2},
    // The steps after the publications.
    {"a message cannot be marked for two runs", Lasting(FsOp::Write, kDiskWrite, "10.MSG"), 2, 0,
     true},
    // Found only once the copy is out: the packet's lines leave with its
    // copy, and nothing names it any more.
    {"a packet cannot be deleted for two runs", Lasting(FsOp::Delete, kDenied, "PKT\\N-00106I.005"),
     2},
    // Found only once the copy is out: it goes again with every run until
    // it can be deleted, and every run says so.
    // An upload: looked at, copied, and deleted once its copy is out.
    {"an upload cannot be looked at for two runs",
     Lasting(FsOp::Examine, host::DOS_DISK_READ_ERROR, kUpload), 2},
    {"no copy into the inbound can be made for two runs", Lasting(FsOp::Open, kDenied, kInbound),
     2},
    {"no publication in the inbound can be renamed for two runs",
     Lasting(FsOp::Rename, kDenied, kInbound), 2},
    // Found only once the copy is out: taken again with every run until it
    // can be deleted, and every run says so.
    {"an upload cannot be deleted for two runs", Lasting(FsOp::Delete, kDenied, kUpload), 2, 2},
    {"a bundle cannot be deleted for two runs",
     Lasting(FsOp::Delete, kDenied, "QUEUE\\N-00106I.005"), 2, 2},
    {"a queue file cannot be rewritten for two runs",
     Lasting(FsOp::Rename, kDenied, "PKT\\Q-00106I.005"), 2},
};

void PrintTo(const LastingCase& k, std::ostream* os) {
  *os << k.name;
}

class LastingFaultsTest : public ::testing::TestWithParam<std::tuple<LastingCase, bool>> {};

TEST_P(LastingFaultsTest, NoRunLosesOrDoublesAnything) {
  const LastingCase& k = std::get<0>(GetParam());
  if (k.unnamedOnly && std::get<1>(GetParam())) GTEST_SKIP() << "named temporaries take no link";
  testing::RunHarness h;
  h.fs.refuseUnnamed = std::get<1>(GetParam());
  h.clock.step = 7;
  const MailSystem system = FaultSystem(false);
  testing::WriteMailSystem(h.dir.Path(), system);
  k.arm(h.fs);
  for (int run = 1; run <= k.runs; ++run) {
    h.console.text.clear();
    h.Run(system.args);
    testing::Findings f = testing::CheckMailSystem(h.dir.Path(), system);
    for (const std::string& p : f.problems) ADD_FAILURE() << "after run " << run << ": " << p;
    EXPECT_EQ(f.duplicates, std::min(k.doubles, run - 1)) << "after run " << run << "\n"
                                                          << h.console.text;
    EXPECT_EQ(h.fs.OpenFiles(), 0) << "after run " << run << ": a file was left open";
  }
  if (k.unnamedOnly && h.fs.Calls(FsOp::LinkUnnamed) == 0)
    GTEST_SKIP() << "this host makes no unnamed files";
  EXPECT_GT(h.fs.Hits(), 0) << "the fault was never met";
  h.fs.Disarm();
  h.fs.before = nullptr;
  for (int run = 1; run <= 2; ++run) {
    h.console.text.clear();
    EXPECT_LE(h.Run(system.args), 2) << h.console.text;
  }
  testing::Findings f = testing::CheckMailSystem(h.dir.Path(), system);
  for (const std::string& p : f.problems) ADD_FAILURE() << "once the fault is gone: " << p;
  EXPECT_EQ(f.duplicates, k.doubles) << ::testing::PrintToString(f.duplicatesOf);
  if (k.doubles > 0) {
    // "Duplicates Net/Echomail will result." for a bundle, "Duplicate mail
    // will result." for an upload.
    EXPECT_NE(h.dir.Read("c/DB/KESTRIX.LOG").find(" will result."), std::string::npos);
  }
  EXPECT_EQ(f.stillQueued, 0) << "an item was not exported once the fault was gone";
  EXPECT_EQ(f.unmarkedExported, k.unmarked ? 1 : 0)
      << "a message whose packet is out stays unmarked";
  EXPECT_EQ(f.leftoverTemps, 0);
}

INSTANTIATE_TEST_SUITE_P(CommitAndRecovery, LastingFaultsTest,
                         ::testing::Combine(::testing::ValuesIn(kLasting), ::testing::Bool()),
                         CaseName<LastingCase>);

// Without a fault the system exports everything once and ends with 0: the
// table's errorlevels are the faults' doing.
TEST(FaultsBaseline, ACleanRunExportsEverythingOnce) {
  for (bool onlyExportable : {false, true}) {
    testing::RunHarness h;
    h.clock.step = 7;
    const MailSystem system = FaultSystem(onlyExportable);
    testing::WriteMailSystem(h.dir.Path(), system);
    EXPECT_EQ(h.Run(system.args), 0) << h.console.text;
    testing::Findings f = testing::CheckMailSystem(h.dir.Path(), system);
    EXPECT_TRUE(f.problems.empty()) << f.problems.front();
    EXPECT_EQ(f.stillQueued, 0);
    EXPECT_EQ(f.duplicates, 0);
#ifdef __linux__
    // The table's unnamed half runs the path production takes here.
    EXPECT_GT(h.fs.Calls(FsOp::LinkUnnamed), 0) << "no copy was staged unnamed";
#endif
    EXPECT_EQ(h.dir.Exists("c/QUEUE/Q-00206Y.02T"), !onlyExportable)
        << "the general queue file keeps its passed-over lines, and goes when none remain";
  }
}

}  // namespace
}  // namespace kestrix
