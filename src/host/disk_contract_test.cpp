// What every backend must give under the DOS layer: one set of cases, run on
// the machine's own disk and on the memory disk, with names compared exactly
// and without regard to case.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/disk.h"
#include "support/world.h"

namespace kestrix::host {
namespace {

using testing::DiskWorld;
using testing::MemoryWorld;
using testing::World;

struct Backend {
  const char* name;
  std::function<std::unique_ptr<World>()> make;
};

class DiskContract : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    world = GetParam().make();
    ignoresCase = world->Fs().Disk().IgnoresCase();
  }

  std::set<std::string> List(const std::string& pattern) {
    std::set<std::string> names;
    auto search = fs().Find(pattern);
    DirEntry e;
    while (search->Next(&e)) names.insert(e.name + (e.directory ? "/" : ""));
    return names;
  }
  DiskFileSystem& fs() { return world->Fs(); }

  std::unique_ptr<World> world;
  bool ignoresCase = false;
};

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

TEST_P(DiskContract, FindsNamesRegardlessOfCase) {
  world->Write("c/db/netmail/57.msg", "lower");
  world->Write("c/db/netmail/58.MSG", "upper");
  world->Write("c/db/netmail/Mixed.Msg", "mixed");
  world->Write("c/Deep/NetMail/Deep.Msg", "deep");
  struct Case {
    const char* path;
    std::int64_t size;
  } cases[] = {
      {"C:\\DB\\NETMAIL\\57.MSG", 5},     {"c:\\db\\netmail\\58.msg", 5},
      {"C:/Db/NetMail/MIXED.MSG", 5},     {"C:\\db\\netmail\\mixed.msg", 5},
      {"C:\\DEEP\\NETMAIL\\DEEP.MSG", 4}, {"C:\\deep\\netmail\\deep.msg", 4},
  };
  for (const Case& c : cases) {
    EntryInfo info;
    ASSERT_EQ(fs().Stat(c.path, &info), DOS_OK) << c.path;
    EXPECT_EQ(info.size, c.size) << c.path;
    EXPECT_FALSE(info.directory) << c.path;
  }
  std::string host;
  bool exists = false;
  ASSERT_EQ(fs().Resolve("C:\\DB\\NETMAIL\\MIXED.MSG", &host, &exists), DOS_OK);
  EXPECT_TRUE(exists);
  if (ignoresCase)  // the host finds it as written; nothing looks up the stored name
    EXPECT_PRED2(SameIgnoringCase, host, world->Host("c/db/netmail/Mixed.Msg"));
  else
    EXPECT_EQ(host, world->Host("c/db/netmail/Mixed.Msg"));
}

TEST_P(DiskContract, ErrorNumbersAreDosNumbers) {
  world->Write("c/db/file", "x");
  FileHandle h;
  struct Case {
    const char* what;
    std::function<int()> call;
    int error;
  } cases[] = {
      {"read a missing file", [&] { return fs().Open("C:\\DB\\NOFILE", OpenMode::Read, &h); },
       DOS_FILE_NOT_FOUND},
      {"read in a missing directory",
       [&] { return fs().Open("C:\\NODIR\\FILE", OpenMode::Read, &h); }, DOS_PATH_NOT_FOUND},
      {"create in a missing directory",
       [&] { return fs().Open("C:\\NODIR\\FILE", OpenMode::Create, &h); }, DOS_PATH_NOT_FOUND},
      {"create below a file", [&] { return fs().Open("C:\\DB\\FILE\\X", OpenMode::Create, &h); },
       DOS_PATH_NOT_FOUND},
      {"open a directory", [&] { return fs().Open("C:\\DB", OpenMode::Read, &h); },
       DOS_ACCESS_DENIED},
      {"create over a directory", [&] { return fs().Open("C:\\db", OpenMode::Create, &h); },
       DOS_ACCESS_DENIED},
      {"open nothing", [&] { return fs().Open("", OpenMode::Read, &h); }, DOS_FILE_NOT_FOUND},
      {"delete a missing file", [&] { return fs().Delete("C:\\DB\\NOFILE"); }, DOS_FILE_NOT_FOUND},
      {"delete a directory", [&] { return fs().Delete("C:\\DB"); }, DOS_ACCESS_DENIED},
      {"stat a missing file",
       [&] {
         EntryInfo info;
         return fs().Stat("C:\\DB\\NOFILE", &info);
       },
       DOS_FILE_NOT_FOUND},
      {"rename a missing file", [&] { return fs().Rename("C:\\DB\\NONE", "C:\\DB\\Y"); },
       DOS_FILE_NOT_FOUND},
      {"rename into a missing directory",
       [&] { return fs().Rename("C:\\DB\\FILE", "C:\\NODIR\\Y"); }, DOS_PATH_NOT_FOUND},
      {"sync a missing directory", [&] { return fs().SyncDir("C:\\NODIR"); }, DOS_PATH_NOT_FOUND},
      {"sync a file as a directory", [&] { return fs().SyncDir("C:\\DB\\FILE"); },
       DOS_PATH_NOT_FOUND},
      {"lock in a missing directory", [&] { return fs().Lock("C:\\NODIR\\K.LCK", &h); },
       DOS_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.error) << c.what;
  EXPECT_EQ(world->List("c/db"), "file");
}

TEST_P(DiskContract, ReadOnlyFilesAreRefusedForWritingEvenAsRoot) {
  world->Write("c/ro.pkt", "data");
  world->MakeReadOnly("c/ro.pkt");
  FileHandle h;
  EXPECT_EQ(fs().Open("C:\\RO.PKT", OpenMode::ReadWrite, &h), DOS_ACCESS_DENIED);
  EXPECT_EQ(fs().Open("C:\\ro.pkt", OpenMode::Create, &h), DOS_ACCESS_DENIED);
  EXPECT_EQ(fs().Delete("C:\\RO.PKT"), DOS_ACCESS_DENIED);
  EXPECT_EQ(world->Read("c/ro.pkt"), "data");
  // Reading is still allowed.
  ASSERT_EQ(fs().Open("C:\\RO.PKT", OpenMode::Read, &h), DOS_OK);
  EXPECT_EQ(fs().Close(h), DOS_OK);
  EntryInfo info;
  ASSERT_EQ(fs().Stat("C:\\RO.PKT", &info), DOS_OK);
  EXPECT_TRUE(info.readOnly);
}

TEST_P(DiskContract, CreateUsesTheExistingNameInAnyCaseOrTheNameAsFormed) {
  world->Write("c/out/abc.zip", "old");
  FileHandle h;
  ASSERT_EQ(fs().Open("C:\\OUT\\ABC.ZIP", OpenMode::Create, &h), DOS_OK);
  std::size_t put = 0;
  ASSERT_EQ(fs().Write(h, "new", 3, &put), DOS_OK);
  EXPECT_EQ(put, 3u);
  ASSERT_EQ(fs().Close(h), DOS_OK);
  ASSERT_EQ(fs().Open("C:\\OUT\\NewFile.PKT", OpenMode::Create, &h), DOS_OK);
  ASSERT_EQ(fs().Close(h), DOS_OK);
  EXPECT_EQ(world->List("c/out"), "NewFile.PKT abc.zip");
  EXPECT_EQ(world->Read("c/out/abc.zip"), "new");
}

TEST_P(DiskContract, ListingsReportCapitalsAndEveryKindOfEntry) {
  world->Write("c/net/2.msg", "");
  world->Write("c/net/7.MSG", "");
  world->Write("c/net/.hidden.msg", "");
  world->Write("c/net/read.me", "");
  world->Write("c/net/x.msgx", "");
  world->MakeDir("c/net/sub.msg");
  world->Write("c/net/12.msg", "");
  world->MakeReadOnly("c/net/12.msg");
  EXPECT_EQ(List("C:\\NET\\*.MSG"),
            (std::set<std::string>{"2.MSG", "7.MSG", ".HIDDEN.MSG", "12.MSG", "SUB.MSG/"}));
  EXPECT_EQ(List("c:/net/?.MSG"), (std::set<std::string>{"2.MSG", "7.MSG"}));
  EXPECT_EQ(List("C:\\net\\READ.ME"), (std::set<std::string>{"READ.ME"}));
  EXPECT_EQ(List("C:\\NET\\SUB.MSG"), (std::set<std::string>{"SUB.MSG/"}));
  EXPECT_EQ(List("C:\\NET\\*.TXT"), std::set<std::string>{});
  EXPECT_EQ(List("C:\\NET\\NONE.MSG"), std::set<std::string>{});
  EXPECT_EQ(List("C:\\NONE\\*.*"), std::set<std::string>{});
  EXPECT_EQ(List("C:\\NET\\"), std::set<std::string>{});
  EXPECT_EQ(List("C:*.*"), (std::set<std::string>{"NET/"}));
}

// A survey judges each entry under its stored name: whether its DOS name
// reaches exactly it. Where the host keeps names apart by case, two entries
// of one DOS name are each told of the other; a name with a "\" in it is
// reached by no DOS path at all.
TEST_P(DiskContract, ASurveyTellsWhetherEachEntrysDosNameReachesIt) {
  const std::string backend = GetParam().name;
  std::map<std::string, std::string> want = {
      {"abc.pkt", "ABC.PKT exact"},
      {"Mixed.Pkt", "MIXED.PKT exact"},
      {"0000FFFC.MO1", "0000FFFC.MO1 exact"},
      {"sub", "SUB/ exact"},
  };
  world->Write("c/up/abc.pkt", "");
  world->Write("c/up/Mixed.Pkt", "");
  world->Write("c/up/0000FFFC.MO1", "");
  world->MakeDir("c/up/sub");
  if (!ignoresCase) {
    for (const char* n : {"x.pkt", "X.PKT", "q.PKT", "Q.pkt"})
      world->Write(std::string("c/up/") + n, "");
    want["x.pkt"] = "X.PKT shared with X.PKT";
    want["X.PKT"] = "X.PKT shared with x.pkt";
    want["q.PKT"] = "Q.PKT shared with Q.pkt";
    want["Q.pkt"] = "Q.PKT shared with q.PKT";
  }
  if (backend == "Posix") {  // the others hold no "\\" in a name
    world->Write("c/up/B\\S.PKT", "");
    want["B\\S.PKT"] = "B\\S.PKT none";
  }
  if (backend == "MemoryIgnoringCase") {
    // As Windows does, a host that finds names itself may drop a dot at the end.
    world->Write("c/up/T.PKT.", "");
    want["T.PKT."] = "T.PKT. none";
  }
  std::map<std::string, std::string> got;
  std::unique_ptr<DirSearch> survey;
  ASSERT_EQ(fs().Survey("C:\\UP", &survey), DOS_OK);
  DirEntry e;
  while (survey->Next(&e)) {
    std::string what = e.name + (e.directory ? "/" : "");
    if (e.reach == Reach::Exact) what += " exact";
    if (e.reach == Reach::None) what += " none";
    if (e.reach == Reach::Shared) what += " shared with " + e.alike;
    got[e.stored] = what;
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(fs().Survey("C:\\NONE", &survey), DOS_PATH_NOT_FOUND);
  EXPECT_FALSE(survey->Next(&e));
  EXPECT_EQ(fs().Survey("C:\\UP\\ABC.PKT", &survey), DOS_PATH_NOT_FOUND) << "a file, no directory";
  EXPECT_FALSE(survey->Next(&e));
}

TEST_P(DiskContract, SearchesKeepTheirOwnState) {
  for (const char* n : {"a.q", "b.q", "c.q"}) world->Write(std::string("c/q/") + n, "");
  world->Write("c/p/x.p", "");
  auto outer = fs().Find("C:\\Q\\*.Q");
  std::set<std::string> seen;
  DirEntry e;
  while (outer->Next(&e)) {
    seen.insert(e.name);
    auto inner = fs().Find("C:\\P\\*.*");
    DirEntry ie;
    EXPECT_TRUE(inner->Next(&ie));
    EXPECT_EQ(ie.name, "X.P");
    EXPECT_FALSE(inner->Next(&ie));
  }
  EXPECT_EQ(seen, (std::set<std::string>{"A.Q", "B.Q", "C.Q"}));
}

TEST_P(DiskContract, RenameReplacesTheTargetAndKeepsItsStoredCase) {
  world->Write("c/out/.tmp", "new");
  world->Write("c/out/bundle.mo1", "old");
  ASSERT_EQ(fs().Rename("C:\\OUT\\.tmp", "C:\\OUT\\BUNDLE.MO1"), DOS_OK);
  if (ignoresCase)  // a host that ignores case may give the entry the name as written (NTFS does)
    EXPECT_PRED2(SameIgnoringCase, world->List("c/out"), "bundle.mo1");
  else
    EXPECT_EQ(world->List("c/out"), "bundle.mo1");
  EXPECT_EQ(world->Read("c/out/bundle.mo1"), "new");

  world->MakeDir("c/out/adir");
  world->Write("c/out/x", "x");
  EXPECT_EQ(fs().Rename("C:\\OUT\\X", "C:\\OUT\\ADIR"), DOS_ACCESS_DENIED);
  ASSERT_EQ(fs().Rename("C:\\OUT\\X", "C:\\OUT\\ADIR\\Y"), DOS_OK);
  EXPECT_EQ(world->Read("c/out/adir/Y"), "x");
  EXPECT_EQ(fs().SyncDir("C:\\OUT"), DOS_OK);
  EXPECT_EQ(fs().SyncDir("C:\\OUT\\"), DOS_OK);
}

// A rename that is to give a new name never replaces a file of that name,
// in whatever case it stands; where the name is free it renames.
TEST_P(DiskContract, RenameNewNeverReplaces) {
  world->Write("c/out/.a.pkt.tmp", "copy");
  world->Write("c/out/a.pkt", "there first");
  EXPECT_EQ(fs().RenameNew("C:\\OUT\\.A.PKT.TMP", "C:\\OUT\\A.PKT"), DOS_FILE_EXISTS);
  EXPECT_EQ(world->Read("c/out/a.pkt"), "there first");
  EXPECT_EQ(world->Read("c/out/.a.pkt.tmp"), "copy");
  EXPECT_EQ(fs().RenameNew("C:\\OUT\\.A.PKT.TMP", "C:\\OUT\\B.PKT"), DOS_OK);
  const std::string named = world->Read("c/out/B.PKT");
  EXPECT_EQ(named == "<missing>" ? world->Read("c/out/b.pkt") : named, "copy");
  EXPECT_EQ(world->Read("c/out/.a.pkt.tmp"), "<missing>");
  EXPECT_EQ(fs().RenameNew("C:\\OUT\\GONE", "C:\\OUT\\C.PKT"), DOS_FILE_NOT_FOUND);
}

// A file opened alone is proven to be open nowhere else; while another
// handle is open on it, it is refused as held by another.
TEST_P(DiskContract, OpenAloneIsRefusedWhileTheFileIsOpenElsewhere) {
  world->Write("c/pkt/n-00106i.005", "packet");
  FileHandle writer;
  ASSERT_EQ(fs().Open("C:\\PKT\\N-00106I.005", OpenMode::ReadWrite, &writer), DOS_OK);
  FileHandle alone;
  bool proven = true;
  EXPECT_EQ(fs().OpenAlone("C:\\PKT\\N-00106I.005", &alone, &proven), DOS_SHARING_VIOLATION);
  EXPECT_FALSE(alone.IsOpen());
  ASSERT_EQ(fs().Close(writer), DOS_OK);
  ASSERT_EQ(fs().OpenAlone("C:\\PKT\\N-00106I.005", &alone, &proven), DOS_OK);
  EXPECT_TRUE(proven);
  bool still = false;
  EXPECT_EQ(fs().StillAlone(alone, &still), DOS_OK);
  EXPECT_TRUE(still);
  char buffer[16];
  std::size_t got = 0;
  EXPECT_EQ(fs().Read(alone, buffer, sizeof buffer, &got), DOS_OK);
  EXPECT_EQ(std::string(buffer, got), "packet");
  // Renamed while held, as a take-aside does; the file is the one held.
  EXPECT_EQ(fs().RenameNew("C:\\PKT\\N-00106I.005", "C:\\PKT\\.N-00106I.005.del"), DOS_OK);
  EXPECT_EQ(fs().Close(alone), DOS_OK);
  EXPECT_EQ(world->Read("c/pkt/.N-00106I.005.del"), "packet");
  // A handle opened only to read is held alone again once the writer that
  // had the file open too has closed it (Windows cannot tell who else has
  // a file open through such a handle, and takes it as alone).
  ASSERT_EQ(fs().Open("C:\\PKT\\.N-00106I.005.del", OpenMode::ReadWrite, &writer), DOS_OK);
  FileHandle reader;
  ASSERT_EQ(fs().Open("C:\\PKT\\.N-00106I.005.del", OpenMode::Read, &reader), DOS_OK);
  bool again = false;
#ifndef _WIN32
  EXPECT_EQ(fs().HoldAgain(reader, &again), DOS_OK);
  EXPECT_FALSE(again) << "the writer has it open";
#endif
  EXPECT_EQ(fs().LetIn(reader), DOS_OK);
  ASSERT_EQ(fs().Close(writer), DOS_OK);
  EXPECT_EQ(fs().HoldAgain(reader, &again), DOS_OK);
  EXPECT_TRUE(again);
  EXPECT_EQ(fs().Close(reader), DOS_OK);
  world->MakeDir("c/pkt/adir");
  EXPECT_EQ(fs().OpenAlone("C:\\PKT\\ADIR", &alone, &proven), DOS_ACCESS_DENIED);
  EXPECT_EQ(fs().OpenAlone("C:\\PKT\\NONE", &alone, &proven), DOS_FILE_NOT_FOUND);
}

TEST_P(DiskContract, RenameOverAFileThatIsOpen) {
  world->Write("c/out/held.pkt", "old");
  world->Write("c/out/new.tmp", "new");
  FileHandle reader;
  ASSERT_EQ(fs().Open("C:\\OUT\\HELD.PKT", OpenMode::Read, &reader), DOS_OK);
  int err = fs().Rename("C:\\OUT\\NEW.TMP", "C:\\OUT\\HELD.PKT");
  char buf[8];
  std::size_t got = 0;
  ASSERT_EQ(fs().Read(reader, buf, sizeof buf, &got), DOS_OK);
  EXPECT_EQ(std::string(buf, got), "old");  // the reader keeps what it opened either way
  EXPECT_EQ(fs().Close(reader), DOS_OK);
  if (!world->ReplacesOpenFiles()) {
    // Refused, and the export tries again on its next run.
    EXPECT_EQ(err, DOS_ACCESS_DENIED);
    EXPECT_EQ(world->Read("c/out/held.pkt"), "old");
    return;
  }
  EXPECT_EQ(err, DOS_OK);
  EXPECT_EQ(world->Read("c/out/held.pkt"), "new");
  if (ignoresCase)
    EXPECT_PRED2(SameIgnoringCase, world->List("c/out"), "held.pkt");
  else
    EXPECT_EQ(world->List("c/out"), "held.pkt");
}

// What the collection of uploads asks of an entry: a plain file with one
// name that nobody writes, told apart from a directory and from nothing.
TEST_P(DiskContract, ExamineTellsAPlainFileFromWhatIsNone) {
  world->Write("c/in/x.pkt", "12345");
  world->MakeDir("c/in/sub");
  Examined e;
  ASSERT_EQ(fs().Examine("C:\\IN\\X.PKT", &e), DOS_OK);
  EXPECT_TRUE(e.regular);
  EXPECT_FALSE(e.link);
  EXPECT_EQ(e.names, 1u);
  EXPECT_FALSE(e.beingWritten);
  EntryInfo info;
  ASSERT_EQ(fs().Stat("C:\\IN\\X.PKT", &info), DOS_OK);
  EXPECT_EQ(e.info.size, 5);
  EXPECT_EQ(e.info.inode, info.inode);
  EXPECT_EQ(e.info.mtimeNs, info.mtimeNs);
  ASSERT_EQ(fs().Examine("C:\\IN\\SUB", &e), DOS_OK);
  EXPECT_FALSE(e.regular);
  EXPECT_EQ(fs().Examine("C:\\IN\\Y.PKT", &e), DOS_FILE_NOT_FOUND);
  EXPECT_EQ(fs().Examine("C:\\NONE\\Y.PKT", &e), DOS_PATH_NOT_FOUND);
}

// The status view asks whether a run holds the lock without taking it, or
// making the file.
TEST_P(DiskContract, WhetherTheRunLockIsHeldIsAskedWithoutTakingIt) {
  world->MakeDir("c/db");
  bool held = true;
  ASSERT_EQ(fs().LockHeld("C:\\DB\\KESTRIX.LCK", &held), DOS_OK);
  EXPECT_FALSE(held);
  EXPECT_EQ(world->List("c/db"), "") << "the question made the file";
  std::unique_ptr<DiskFileSystem> other = world->Unmapped();
  FileHandle lock;
  ASSERT_EQ(other->Lock(world->Host("c/db/KESTRIX.LCK"), &lock), DOS_OK);
  ASSERT_EQ(fs().LockHeld("C:\\DB\\KESTRIX.LCK", &held), DOS_OK);
  EXPECT_TRUE(held);
  // Asking took nothing: the lock is still the run's alone.
  FileHandle second;
  EXPECT_EQ(fs().Lock("C:\\DB\\KESTRIX.LCK", &second), DOS_SHARING_VIOLATION);
  ASSERT_EQ(other->Close(lock), DOS_OK);
  ASSERT_EQ(fs().LockHeld("C:\\DB\\KESTRIX.LCK", &held), DOS_OK);
  EXPECT_FALSE(held);
}

TEST_P(DiskContract, TheRunLockIsExclusiveAndGoesWithItsFile) {
  std::unique_ptr<DiskFileSystem> other = world->Unmapped();
  FileHandle first, second;
  ASSERT_EQ(fs().Lock("C:\\DB\\KESTRIX.LCK", &first), DOS_PATH_NOT_FOUND);
  world->MakeDir("c/db");
  ASSERT_EQ(fs().Lock("C:\\DB\\KESTRIX.LCK", &first), DOS_OK);
  EXPECT_EQ(other->Lock(world->Host("c/db/kestrix.lck"), &second), DOS_SHARING_VIOLATION);
  EXPECT_EQ(fs().Lock("c:\\db\\kestrix.lck", &second), DOS_SHARING_VIOLATION);
  ASSERT_EQ(fs().Close(first), DOS_OK);
  ASSERT_EQ(other->Lock(world->Host("c/db/KESTRIX.LCK"), &second), DOS_OK);
  EXPECT_EQ(other->Close(second), DOS_OK);
  EXPECT_EQ(world->List("c/db"), "KESTRIX.LCK");
  // Another program that opens the file (a backup reading it) neither
  // holds the lock nor is refused while a run does.
  FileHandle backup, again;
  ASSERT_EQ(fs().Open("C:\\DB\\KESTRIX.LCK", OpenMode::Read, &backup), DOS_OK);
  bool held = true;
  EXPECT_EQ(fs().LockHeld("C:\\DB\\KESTRIX.LCK", &held), DOS_OK);
  EXPECT_FALSE(held);
  ASSERT_EQ(fs().Lock("C:\\DB\\KESTRIX.LCK", &first), DOS_OK);
  EXPECT_EQ(fs().LockHeld("C:\\DB\\KESTRIX.LCK", &held), DOS_OK);
  EXPECT_TRUE(held);
  EXPECT_EQ(fs().Open("C:\\DB\\KESTRIX.LCK", OpenMode::Read, &again), DOS_OK);
  EXPECT_EQ(fs().Close(again), DOS_OK);
  EXPECT_EQ(fs().Close(first), DOS_OK);
  EXPECT_EQ(fs().Close(backup), DOS_OK);
}

TEST_P(DiskContract, ReadWriteSeekTruncateRoundTrip) {
  FileHandle h;
  ASSERT_EQ(fs().Open("C:\\F.BIN", OpenMode::Create, &h), DOS_OK);
  std::size_t put = 0;
  ASSERT_EQ(fs().Write(h, "hello world", 11, &put), DOS_OK);
  EXPECT_EQ(put, 11u);
  ASSERT_EQ(fs().Truncate(h, 5), DOS_OK);
  std::int64_t len = 0;
  ASSERT_EQ(fs().Length(h, &len), DOS_OK);
  EXPECT_EQ(len, 5);
  ASSERT_EQ(fs().Seek(h, 1), DOS_OK);
  char buf[16];
  std::size_t got = 0;
  ASSERT_EQ(fs().Read(h, buf, sizeof buf, &got), DOS_OK);
  EXPECT_EQ(std::string(buf, got), "ello");
  ASSERT_EQ(fs().Read(h, buf, sizeof buf, &got), DOS_OK);
  EXPECT_EQ(got, 0u);
  // Writing past the end leaves no gap unread: the file grows to the write.
  ASSERT_EQ(fs().Seek(h, 7), DOS_OK);
  ASSERT_EQ(fs().Write(h, "!", 1, &put), DOS_OK);
  ASSERT_EQ(fs().Length(h, &len), DOS_OK);
  EXPECT_EQ(len, 8);
  ASSERT_EQ(fs().Sync(h), DOS_OK);
  ASSERT_EQ(fs().Close(h), DOS_OK);
  EXPECT_EQ(world->Read("c/F.BIN"), std::string("hello\0\0!", 8));
  ASSERT_EQ(fs().Open("C:\\F.BIN", OpenMode::ReadWrite, &h), DOS_OK);
  ASSERT_EQ(fs().Write(h, "J", 1, &put), DOS_OK);
  ASSERT_EQ(fs().Close(h), DOS_OK);
  EXPECT_EQ(world->Read("c/F.BIN"), std::string("Jello\0\0!", 8));
}

// A copy starts where each file stands and leaves each standing after what
// it copied: the next read and the next write go on from there.
TEST_P(DiskContract, CopyDataGoesOnFromWhereEachFileStands) {
  std::string data(3 * COPY_BUFFER_SIZE + 17, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + i / 7);
  world->Write("c/in/src.bin", data);
  const auto size = static_cast<std::int64_t>(data.size());
  const auto buffer = static_cast<std::int64_t>(COPY_BUFFER_SIZE);
  struct Case {
    const char* what;
    std::int64_t from;   // where the source stands
    std::string target;  // what the target holds
    std::int64_t at;     // where the target stands
    std::int64_t max;
    std::int64_t copied;
  } cases[] = {
      {"all of it", 0, "", 0, size, size},
      {"less than there is", 100, "", 0, buffer + 5, buffer + 5},
      {"more than there is", size - 10, "", 0, 1000, 10},
      {"from the end", size, "", 0, 100, 0},
      {"nothing asked for", 0, "", 0, 0, 0},
      {"into the middle of a file", 7, "0123456789", 3, 4, 4},
      {"on from the end of a file", 1, "abc", 3, 2 * buffer + 1, 2 * buffer + 1},
  };
  for (const Case& c : cases) {
    world->Write("c/out/dst.bin", c.target);
    FileHandle from, to;
    ASSERT_EQ(fs().Open("C:\\IN\\SRC.BIN", OpenMode::Read, &from), DOS_OK);
    ASSERT_EQ(fs().Open("C:\\OUT\\DST.BIN", OpenMode::ReadWrite, &to), DOS_OK);
    ASSERT_EQ(fs().Seek(from, c.from), DOS_OK);
    ASSERT_EQ(fs().Seek(to, c.at), DOS_OK);
    Copied done;
    EXPECT_EQ(fs().CopyData(from, to, c.max, &done), DOS_OK) << c.what;
    EXPECT_EQ(done.bytes, c.copied) << c.what;
    EXPECT_FALSE(done.full) << c.what;
    char next = 0;
    std::size_t got = 0, put = 0;
    ASSERT_EQ(fs().Read(from, &next, 1, &got), DOS_OK);
    const auto after = static_cast<std::size_t>(c.from + c.copied);
    if (after < data.size()) {
      EXPECT_EQ(got, 1u) << c.what;
      EXPECT_EQ(next, data[after]) << c.what << ": the source does not stand after the copy";
    } else {
      EXPECT_EQ(got, 0u) << c.what;
    }
    ASSERT_EQ(fs().Write(to, "#", 1, &put), DOS_OK);
    EXPECT_EQ(fs().Close(from), DOS_OK);
    EXPECT_EQ(fs().Close(to), DOS_OK);
    std::string want = c.target;
    const auto at = static_cast<std::size_t>(c.at), n = static_cast<std::size_t>(c.copied);
    if (want.size() < at + n + 1) want.resize(at + n + 1);
    want.replace(at, n, data, static_cast<std::size_t>(c.from), n);
    want[at + n] = '#';
    EXPECT_TRUE(world->Read("c/out/dst.bin") == want) << c.what << ": the target is not as copied";
  }
}

// A copy tells a file it has open from another by these, and sees by them
// whether the file changed while it read.
TEST_P(DiskContract, AnOpenFileAndItsNameTellTheSameIdentity) {
  world->Write("c/in/a.pkt", "abc");
  world->Write("c/in/b.pkt", "abc");
  FileHandle h;
  ASSERT_EQ(fs().Open("C:\\IN\\A.PKT", OpenMode::ReadWrite, &h), DOS_OK);
  EntryInfo open, named, other;
  ASSERT_EQ(fs().Info(h, &open), DOS_OK);
  ASSERT_EQ(fs().Stat("c:\\in\\a.pkt", &named), DOS_OK);
  ASSERT_EQ(fs().Stat("C:\\IN\\B.PKT", &other), DOS_OK);
  EXPECT_EQ(open.size, 3);
  EXPECT_EQ(open.device, named.device);
  EXPECT_EQ(open.inode, named.inode);
  EXPECT_EQ(open.mtimeNs, named.mtimeNs);
  EXPECT_NE(open.inode, other.inode);
  ASSERT_EQ(fs().Close(h), DOS_OK);
  ASSERT_EQ(fs().Rename("C:\\IN\\A.PKT", "C:\\IN\\C.PKT"), DOS_OK);
  EntryInfo moved;
  ASSERT_EQ(fs().Stat("C:\\IN\\C.PKT", &moved), DOS_OK);
  EXPECT_EQ(moved.inode, named.inode);
  EntryInfo dir;
  ASSERT_EQ(fs().Stat("C:\\IN", &dir), DOS_OK);
  EXPECT_TRUE(dir.directory);
}

TEST_P(DiskContract, DriveLettersNameTheirDirectory) {
  world->Write("c/pkt/n-1", "x");
  EntryInfo info;
  struct Case {
    std::string path;
    bool directory;
  } cases[] = {
      {"C:\\PKT\\N-1", false},
      {"C:PKT\\N-1", false},  // from the root: a mapped drive has no
                              // current directory
      {"c:/pkt//n-1", false},
      {"C:\\", true},
      {"C:", true},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(fs().Stat(c.path, &info), DOS_OK) << c.path;
    EXPECT_EQ(info.directory, c.directory) << c.path;
  }
  const char q = world->AbsentDrive();
  ASSERT_NE(q, 0);
  FileHandle h;
  EXPECT_EQ(fs().Stat(std::string(1, q) + ":\\PKT\\N-1", &info), DOS_PATH_NOT_FOUND);
  EXPECT_EQ(fs().Open(std::string(1, q) + ":\\X", OpenMode::Create, &h), DOS_PATH_NOT_FOUND);
  EXPECT_EQ(fs().Stat(std::string(1, q) + ":\\", &info), DOS_PATH_NOT_FOUND);
}

// Directories found once are remembered for the run; one that goes away
// must not be found from memory, and one that comes back in another case
// must be found where it is now.
TEST_P(DiskContract, ADirectoryThatGoesIsLookedUpAfresh) {
  world->Write("c/db/netmail/1.msg", "one");
  EntryInfo info;
  ASSERT_EQ(fs().Stat("C:\\DB\\NETMAIL\\1.MSG", &info), DOS_OK);
  world->Remove("c/db/netmail");
  FileHandle h;
  EXPECT_EQ(fs().Stat("C:\\DB\\NETMAIL\\1.MSG", &info), DOS_PATH_NOT_FOUND);
  EXPECT_EQ(fs().Open("C:\\DB\\NETMAIL\\NEW.MSG", OpenMode::Create, &h), DOS_PATH_NOT_FOUND);
  world->Write("c/db/NETMAIL/1.MSG", "back");
  ASSERT_EQ(fs().Stat("C:\\DB\\NETMAIL\\1.MSG", &info), DOS_OK);
  EXPECT_EQ(info.size, 4);
  ASSERT_EQ(fs().Open("c:\\db\\netmail\\2.msg", OpenMode::Create, &h), DOS_OK);
  EXPECT_EQ(fs().Close(h), DOS_OK);
  EXPECT_EQ(world->List("c/db/NETMAIL"), "1.MSG 2.msg");
  EXPECT_EQ(fs().Delete("C:\\DB\\NETMAIL\\1.MSG"), DOS_OK);
  EXPECT_EQ(world->List("c/db/NETMAIL"), "2.msg");
}

// A directory on the way found once is remembered too; one of those that
// goes and comes back in another case is found where it is now.
TEST_P(DiskContract, ADirectoryOnTheWayThatGoesIsLookedUpAfresh) {
  world->Write("c/db/net/a.msg", "a");
  EntryInfo info;
  ASSERT_EQ(fs().Stat("C:\\DB\\NET\\A.MSG", &info), DOS_OK);
  world->Remove("c/db");
  world->Write("c/Db/net/sub/b.msg", "b");
  ASSERT_EQ(fs().Stat("C:\\DB\\NET\\SUB\\B.MSG", &info), DOS_OK);
  EXPECT_EQ(info.size, 1);
  EXPECT_EQ(fs().Stat("C:\\DB\\NET\\A.MSG", &info), DOS_FILE_NOT_FOUND);
}

// The drive's own directory gone: a name in it is looked up afresh, and is
// not there (found by the fuzzers: the look-up went round without end).
TEST_P(DiskContract, ANameInADriveWhoseDirectoryWentIsNotThere) {
  world->Write("c/x.pkt", "x");
  EntryInfo info;
  ASSERT_EQ(fs().Stat("C:\\Y.PKT", &info), DOS_FILE_NOT_FOUND);
  world->Remove("c");
  EXPECT_NE(fs().Stat("C:\\Y.PKT", &info), DOS_OK);
  EXPECT_NE(fs().Stat("C:\\X.PKT", &info), DOS_OK);
}

// What Info and Length tell of a file just opened is the file as it is
// then, and once anything is done with it, as it is now; each handle its
// own.
TEST_P(DiskContract, AnOpenFileTellsWhatItIsNow) {
  world->Write("c/out/a.pkt", "aaaa");
  world->Write("c/out/b.pkt", "bb");
  FileHandle a, again, b;
  ASSERT_EQ(fs().Open("C:\\OUT\\A.PKT", OpenMode::ReadWrite, &a), DOS_OK);
  ASSERT_EQ(fs().Seek(a, 4), DOS_OK);
  std::size_t put = 0;
  ASSERT_EQ(fs().Write(a, "xyz", 3, &put), DOS_OK);
  EntryInfo ia, ib;
  ASSERT_EQ(fs().Info(a, &ia), DOS_OK);
  EXPECT_EQ(ia.size, 7) << "as it is after the write";
  ASSERT_EQ(fs().Open("C:\\OUT\\A.PKT", OpenMode::Read, &again), DOS_OK);
  ASSERT_EQ(fs().Open("C:\\OUT\\B.PKT", OpenMode::Read, &b), DOS_OK);
  ASSERT_EQ(fs().Info(again, &ia), DOS_OK);
  ASSERT_EQ(fs().Info(b, &ib), DOS_OK);
  EXPECT_EQ(ia.size, 7);
  EXPECT_EQ(ib.size, 2);
  EXPECT_NE(ia.inode, ib.inode);
  std::int64_t length = 0;
  ASSERT_EQ(fs().Length(b, &length), DOS_OK);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(fs().Close(b), DOS_OK);
  EXPECT_EQ(fs().Close(again), DOS_OK);
  EXPECT_EQ(fs().Close(a), DOS_OK);
}

// A file open for writing was no read-only file and no directory when it
// was opened, and goes as any other; one open only for reading is refused
// when it is read-only.
TEST_P(DiskContract, DeleteWhileOpenKeepsTheRefusals) {
  world->Write("c/net/kill.msg", "k");
  world->Write("c/net/ro.msg", "r");
  world->MakeReadOnly("c/net/ro.msg");
  FileHandle w, r;
  ASSERT_EQ(fs().Open("C:\\NET\\KILL.MSG", OpenMode::ReadWrite, &w), DOS_OK);
  ASSERT_EQ(fs().Open("C:\\NET\\RO.MSG", OpenMode::Read, &r), DOS_OK);
  EXPECT_EQ(fs().Delete("C:\\NET\\KILL.MSG"), DOS_OK);
  EXPECT_EQ(fs().Delete("C:\\NET\\RO.MSG"), DOS_ACCESS_DENIED);
  EXPECT_EQ(fs().Close(w), DOS_OK);
  EXPECT_EQ(fs().Close(r), DOS_OK);
  EXPECT_EQ(world->List("c/net"), "ro.msg");
  // Once closed, the name is looked up as before.
  world->Write("c/net/kill.msg", "again");
  world->MakeReadOnly("c/net/kill.msg");
  EXPECT_EQ(fs().Delete("C:\\NET\\KILL.MSG"), DOS_ACCESS_DENIED);
}

// Where the host keeps no names (the memory disk keeps none), a name that
// is not there is asked in each of its forms once, the one asked first
// included, and then looked for in the listing.
TEST(Lookups, AskEachFormOfAMissingNameOnce) {
  MemoryWorld world(false);
  world.Write("c/out/x.pkt", "");
  EntryInfo info;
  ASSERT_EQ(world.Fs().Stat("C:\\OUT\\X.PKT", &info), DOS_OK);  // OUT found once
  const LookupStats before = world.Fs().Stats();
  EXPECT_EQ(world.Fs().Stat("C:\\OUT\\Y.PKT", &info), DOS_FILE_NOT_FOUND);
  EXPECT_EQ(world.Fs().Stats().probes - before.probes, 2u) << "Y.PKT and y.pkt, once each";
  EXPECT_EQ(world.Fs().Stats().scans - before.scans, 1u);
}

const Backend kBackends[] = {
#ifdef _WIN32
    {"Windows", [] { return std::make_unique<DiskWorld>(); }},
#else
    {"Posix", [] { return std::make_unique<DiskWorld>(); }},
#endif
    {"Memory", [] { return std::make_unique<MemoryWorld>(false); }},
    {"MemoryIgnoringCase", [] { return std::make_unique<MemoryWorld>(true); }},
};

INSTANTIATE_TEST_SUITE_P(Backends, DiskContract, ::testing::ValuesIn(kBackends),
                         [](const ::testing::TestParamInfo<Backend>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace kestrix::host
