#include <gtest/gtest.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "host/disk.h"
#include "support/scratch.h"

namespace kestrix::host {
namespace {

using kestrix::testing::MakeReadOnly;
using kestrix::testing::ScratchDir;

class DiskTest : public ::testing::Test {
 protected:
  DiskTest()
      : fs([this](char letter) -> std::optional<std::string> {
          if (letter == 'C') return dir / "c";
          return std::nullopt;
        }) {
    dir.MakeDir("c");
  }

  std::set<std::string> List(const std::string& pattern) {
    std::set<std::string> names;
    auto search = fs.Find(pattern);
    DirEntry e;
    while (search->Next(&e)) names.insert(e.name + (e.directory ? "/" : ""));
    return names;
  }

  ScratchDir dir;
  DiskFileSystem fs;
};

TEST_F(DiskTest, FindsNamesRegardlessOfCase) {
  dir.Write("c/db/netmail/57.msg", "lower");
  dir.Write("c/db/netmail/58.MSG", "upper");
  dir.Write("c/db/netmail/Mixed.Msg", "mixed");
  const char* paths[] = {"C:\\DB\\NETMAIL\\57.MSG", "c:\\db\\netmail\\58.msg",
                         "C:/Db/NetMail/MIXED.MSG", "C:\\db\\netmail\\mixed.msg"};
  for (const char* p : paths) {
    EntryInfo info;
    EXPECT_EQ(fs.Stat(p, &info), DOS_OK) << p;
  }
  std::string host;
  bool exists = false;
  ASSERT_EQ(fs.Resolve("C:\\DB\\NETMAIL\\57.MSG", &host, &exists), DOS_OK);
  EXPECT_TRUE(exists);
  EXPECT_EQ(host, dir / "c/db/netmail/57.msg");
}

TEST_F(DiskTest, NamesStoredAsWrittenUpperOrLowerNeedNoDirectoryScan) {
  dir.Write("c/db/netmail/57.msg", "");
  dir.Write("c/db/netmail/58.MSG", "");
  dir.Write("c/db/netmail/Sixty.Msg", "");
  struct Case {
    const char* path;
    bool scan;
  } cases[] = {
      {"C:\\db\\netmail\\Sixty.Msg", false},  // as written: one probe of the whole path
      {"C:\\db\\netmail\\57.MSG", false},     // stored in small letters
      {"C:\\db\\netmail\\58.msg", false},     // stored in capitals
      {"C:\\DB\\NETMAIL\\57.MSG", false},     // directories in small letters too
      {"C:\\db\\netmail\\SIXTY.MSG", true},   // mixed case on disk: only a scan finds it
  };
  for (const Case& c : cases) {
    LookupStats before = fs.Stats();
    EntryInfo info;
    ASSERT_EQ(fs.Stat(c.path, &info), DOS_OK) << c.path;
    EXPECT_EQ(fs.Stats().scans - before.scans, c.scan ? 1u : 0u) << c.path;
  }
  LookupStats before = fs.Stats();
  EntryInfo info;
  ASSERT_EQ(fs.Stat("C:\\db\\netmail\\Sixty.Msg", &info), DOS_OK);
  EXPECT_EQ(fs.Stats().probes - before.probes, 1u);
}

TEST_F(DiskTest, DirectoriesInSmallLettersAreFoundOncePerRun) {
  for (int n = 1; n <= 20; ++n) dir.Write("c/db/netmail/" + std::to_string(n) + ".msg", "");
  EntryInfo info;
  ASSERT_EQ(fs.Stat("C:\\DB\\NETMAIL\\1.MSG", &info), DOS_OK);
  LookupStats before = fs.Stats();
  for (int n = 2; n <= 20; ++n)
    ASSERT_EQ(fs.Stat("C:\\DB\\NETMAIL\\" + std::to_string(n) + ".MSG", &info), DOS_OK) << n;
  // The name as written, then in small letters: nothing for DB and NETMAIL.
  EXPECT_EQ(fs.Stats().probes - before.probes, 19u * 2);
  EXPECT_EQ(fs.Stats().scans, before.scans);

  // A directory that goes away is not found from memory; one that comes back
  // in capitals is found there.
  std::filesystem::remove_all(dir / "c/db/netmail");
  FileHandle h;
  EXPECT_EQ(fs.Stat("C:\\DB\\NETMAIL\\1.MSG", &info), DOS_PATH_NOT_FOUND);
  EXPECT_EQ(fs.Open("C:\\DB\\NETMAIL\\NEW.MSG", OpenMode::Create, &h), DOS_PATH_NOT_FOUND);
  dir.Write("c/db/NETMAIL/1.MSG", "back");
  ASSERT_EQ(fs.Stat("C:\\DB\\NETMAIL\\1.MSG", &info), DOS_OK);
  EXPECT_EQ(info.size, 4);
  ASSERT_EQ(fs.Open("c:\\db\\netmail\\2.msg", OpenMode::Create, &h), DOS_OK);
  EXPECT_EQ(fs.Close(h), DOS_OK);
  EXPECT_EQ(dir.List("c/db/NETMAIL"), "1.MSG 2.msg");
}

// Where the host tells of every change to a directory (inotify on a local
// file system), what was read of it is kept.
bool ReportsChanges(const std::filesystem::path& path) {
#ifdef __linux__
  struct statfs fs;
  if (statfs(path.c_str(), &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
      return true;
  }
#endif
  (void)path;
  return false;
}

// Looking for names that are not there (each new file of an outbound
// directory is first looked for under its name) must not read the directory
// every time, and what other programs change in it must still be seen.
TEST_F(DiskTest, NamesNotThereAreLookedForWithoutReadingTheDirectoryEachTime) {
  namespace stdfs = std::filesystem;
  dir.Write("c/out/Mixed.Pkt", "");
  for (int n = 0; n < 50; ++n) dir.Write("c/out/" + std::to_string(n) + ".pkt", "");
  EntryInfo info;
  LookupStats before = fs.Stats();
  for (int n = 0; n < 30; ++n)
    EXPECT_EQ(fs.Stat("C:\\OUT\\NEW" + std::to_string(n) + ".PKT", &info), DOS_FILE_NOT_FOUND);
  if (!ReportsChanges(dir.Path()))
    GTEST_SKIP() << "the scratch file system does not report its changes; every look-up reads";
  EXPECT_EQ(fs.Stats().scans - before.scans, 1u);

  struct Step {
    const char* what;
    std::function<void()> change;
    std::vector<std::pair<const char*, bool>> names;  // DOS name, whether it is there
  } steps[] = {
      {"nothing changed", [] {}, {{"MIXED.PKT", true}, {"mixed.pkt", true}, {"LATER.PKT", false}}},
      {"made by another program",
       [&] { dir.Write("c/out/Later.Pkt", ""); },
       {{"LATER.PKT", true}}},
      {"removed", [&] { stdfs::remove(dir / "c/out/Mixed.Pkt"); }, {{"MIXED.PKT", false}}},
      {"renamed",
       [&] { stdfs::rename(dir / "c/out/Later.Pkt", dir / "c/out/Moved.Pkt"); },
       {{"LATER.PKT", false}, {"MOVED.PKT", true}}},
      {"two names for one",
       [&] {
         dir.Write("c/out/Twin.Pkt", "");
         dir.Write("c/out/tWIN.pKT", "");
         stdfs::remove(dir / "c/out/Twin.Pkt");
       },
       {{"TWIN.PKT", true}}},
      {"the directory replaced",
       [&] {
         stdfs::remove_all(dir / "c/out");
         dir.Write("c/out/Again.Pkt", "");
       },
       {{"AGAIN.PKT", true}, {"MOVED.PKT", false}, {"TWIN.PKT", false}}},
  };
  for (const Step& step : steps) {
    step.change();
    for (const auto& [name, there] : step.names) {
      EXPECT_EQ(fs.Stat(std::string("C:\\OUT\\") + name, &info), there ? DOS_OK : DOS_FILE_NOT_FOUND)
          << step.what << ": " << name;
    }
  }
  // Read once at the start and once more for the new directory.
  EXPECT_EQ(fs.Stats().scans - before.scans, 2u);
}

TEST_F(DiskTest, UpperCasedHostPathStillFindsItsDirectories) {
  // -P/srv/fido reaches the program as /SRV/FIDO\ after upper-casing.
  dir.Write("srv/fido/kestrix.cfg", "cfg");
  std::string dos = kestrix::testing::ReadHostFile("/dev/null");  // empty
  for (char c : dir.Path().string()) dos += static_cast<char>(std::toupper(c));
  EntryInfo info;
  // The scratch path itself may hold capitals the upper-cased text has lost;
  // only test when the host path is all small letters, as /tmp usually is.
  std::string base = dir.Path().string();
  bool lower = true;
  for (char c : base) lower = lower && !(c >= 'A' && c <= 'Z');
  if (!lower) GTEST_SKIP() << "scratch path has capitals: " << base;
  EXPECT_EQ(fs.Stat(dos + "\\SRV\\FIDO\\KESTRIX.CFG", &info), DOS_OK);
  EXPECT_EQ(info.size, 3);
}

TEST_F(DiskTest, DriveLettersComeFromTheEnvironment) {
  dir.Write("d/pkt/n-1", "x");
  DiskFileSystem envFs(EnvironmentDriveMap());
  ASSERT_EQ(setenv("KESTRIX_DRIVE_D", (dir / "d").c_str(), 1), 0);
  unsetenv("KESTRIX_DRIVE_Q");
  EntryInfo info;
  EXPECT_EQ(envFs.Stat("D:\\PKT\\N-1", &info), DOS_OK);
  EXPECT_EQ(envFs.Stat("d:PKT\\N-1", &info), DOS_OK);
  EXPECT_EQ(envFs.Stat("D:\\", &info), DOS_OK);
  EXPECT_TRUE(info.directory);
  // A drive nobody mapped names no path at all.
  EXPECT_EQ(envFs.Stat("Q:\\PKT\\N-1", &info), DOS_PATH_NOT_FOUND);
  FileHandle h;
  EXPECT_EQ(envFs.Open("Q:\\X", OpenMode::Create, &h), DOS_PATH_NOT_FOUND);
  unsetenv("KESTRIX_DRIVE_D");
}

TEST_F(DiskTest, ErrorNumbersAreDosNumbers) {
  dir.Write("c/db/file", "x");
  FileHandle h;
  EXPECT_EQ(fs.Open("C:\\DB\\NOFILE", OpenMode::Read, &h), DOS_FILE_NOT_FOUND);
  EXPECT_EQ(fs.Open("C:\\NODIR\\FILE", OpenMode::Read, &h), DOS_PATH_NOT_FOUND);
  EXPECT_EQ(fs.Open("C:\\NODIR\\FILE", OpenMode::Create, &h), DOS_PATH_NOT_FOUND);
  EXPECT_EQ(fs.Open("C:\\DB\\FILE\\X", OpenMode::Create, &h), DOS_PATH_NOT_FOUND);
  EXPECT_EQ(fs.Open("C:\\DB", OpenMode::Read, &h), DOS_ACCESS_DENIED);
  EXPECT_EQ(fs.Open("", OpenMode::Read, &h), DOS_FILE_NOT_FOUND);
  EXPECT_EQ(fs.Delete("C:\\DB\\NOFILE"), DOS_FILE_NOT_FOUND);
  EXPECT_EQ(fs.Delete("C:\\DB"), DOS_ACCESS_DENIED);
}

TEST_F(DiskTest, ReadOnlyFilesAreRefusedForWritingEvenAsRoot) {
  std::string path = dir.Write("c/ro.pkt", "data");
  MakeReadOnly(path);
  FileHandle h;
  EXPECT_EQ(fs.Open("C:\\RO.PKT", OpenMode::ReadWrite, &h), DOS_ACCESS_DENIED);
  EXPECT_EQ(fs.Open("C:\\RO.PKT", OpenMode::Create, &h), DOS_ACCESS_DENIED);
  EXPECT_EQ(fs.Delete("C:\\RO.PKT"), DOS_ACCESS_DENIED);
  EXPECT_EQ(dir.Read("c/ro.pkt"), "data");
  // Reading is still allowed.
  ASSERT_EQ(fs.Open("C:\\RO.PKT", OpenMode::Read, &h), DOS_OK);
  EXPECT_EQ(fs.Close(h), DOS_OK);
  EntryInfo info;
  ASSERT_EQ(fs.Stat("C:\\RO.PKT", &info), DOS_OK);
  EXPECT_TRUE(info.readOnly);
  if (geteuid() != 0) GTEST_LOG_(INFO) << "not running as root; the root case was not exercised";
}

TEST_F(DiskTest, CreateUsesTheExistingNameInAnyCaseOrTheNameAsFormed) {
  dir.Write("c/out/abc.zip", "old");
  FileHandle h;
  ASSERT_EQ(fs.Open("C:\\OUT\\ABC.ZIP", OpenMode::Create, &h), DOS_OK);
  std::size_t put = 0;
  ASSERT_EQ(fs.Write(h, "new", 3, &put), DOS_OK);
  ASSERT_EQ(fs.Close(h), DOS_OK);
  ASSERT_EQ(fs.Open("C:\\OUT\\NewFile.PKT", OpenMode::Create, &h), DOS_OK);
  ASSERT_EQ(fs.Close(h), DOS_OK);
  EXPECT_EQ(dir.List("c/out"), "NewFile.PKT abc.zip");
  EXPECT_EQ(dir.Read("c/out/abc.zip"), "new");
}

TEST_F(DiskTest, ListingsReportCapitalsAndEveryKindOfEntry) {
  dir.Write("c/net/2.msg", "");
  dir.Write("c/net/7.MSG", "");
  dir.Write("c/net/.hidden.msg", "");
  dir.Write("c/net/read.me", "");
  dir.MakeDir("c/net/sub.msg");
  MakeReadOnly(dir.Write("c/net/12.msg", ""));
  EXPECT_EQ(List("C:\\NET\\*.MSG"),
            (std::set<std::string>{"2.MSG", "7.MSG", ".HIDDEN.MSG", "12.MSG", "SUB.MSG/"}));
  EXPECT_EQ(List("C:\\net\\READ.ME"), (std::set<std::string>{"READ.ME"}));
  EXPECT_EQ(List("C:\\NET\\*.TXT"), std::set<std::string>{});
  EXPECT_EQ(List("C:\\NONE\\*.*"), std::set<std::string>{});
  EXPECT_EQ(List("C:\\NET\\"), std::set<std::string>{});
}

TEST_F(DiskTest, SearchesKeepTheirOwnState) {
  for (const char* n : {"a.q", "b.q", "c.q"}) dir.Write(std::string("c/q/") + n, "");
  dir.Write("c/p/x.p", "");
  auto outer = fs.Find("C:\\Q\\*.Q");
  std::set<std::string> seen;
  DirEntry e;
  while (outer->Next(&e)) {
    seen.insert(e.name);
    auto inner = fs.Find("C:\\P\\*.*");
    DirEntry ie;
    EXPECT_TRUE(inner->Next(&ie));
    EXPECT_EQ(ie.name, "X.P");
  }
  EXPECT_EQ(seen, (std::set<std::string>{"A.Q", "B.Q", "C.Q"}));
}

TEST_F(DiskTest, RenameReplacesTheTargetAndKeepsItsStoredCase) {
  dir.Write("c/out/.tmp", "new");
  dir.Write("c/out/bundle.mo1", "old");
  ASSERT_EQ(fs.Rename("C:\\OUT\\.tmp", "C:\\OUT\\BUNDLE.MO1"), DOS_OK);
  EXPECT_EQ(dir.List("c/out"), "bundle.mo1");
  EXPECT_EQ(dir.Read("c/out/bundle.mo1"), "new");
  dir.MakeDir("c/out/adir");
  dir.Write("c/out/x", "x");
  EXPECT_EQ(fs.Rename("C:\\OUT\\X", "C:\\OUT\\ADIR"), DOS_ACCESS_DENIED);
  EXPECT_EQ(fs.Rename("C:\\OUT\\NONE", "C:\\OUT\\Y"), DOS_FILE_NOT_FOUND);
  EXPECT_EQ(fs.SyncDir("C:\\OUT"), DOS_OK);
  EXPECT_EQ(fs.SyncDir("C:\\OUT\\"), DOS_OK);
}

TEST_F(DiskTest, TheRunLockIsExclusiveAndGoesWithItsFile) {
  DiskFileSystem other(nullptr);
  FileHandle first, second;
  ASSERT_EQ(fs.Lock("C:\\DB\\KESTRIX.LCK", &first), DOS_PATH_NOT_FOUND);
  dir.MakeDir("c/db");
  ASSERT_EQ(fs.Lock("C:\\DB\\KESTRIX.LCK", &first), DOS_OK);
  EXPECT_EQ(other.Lock(dir / "c/db/kestrix.lck", &second), DOS_SHARING_VIOLATION);
  EXPECT_EQ(fs.Lock("c:\\db\\kestrix.lck", &second), DOS_SHARING_VIOLATION);
  ASSERT_EQ(fs.Close(first), DOS_OK);
  ASSERT_EQ(other.Lock(dir / "c/db/KESTRIX.LCK", &second), DOS_OK);
  EXPECT_EQ(other.Close(second), DOS_OK);
  EXPECT_EQ(dir.List("c/db"), "KESTRIX.LCK");
}

TEST_F(DiskTest, ReadWriteSeekTruncateRoundTrip) {
  FileHandle h;
  ASSERT_EQ(fs.Open("C:\\F.BIN", OpenMode::Create, &h), DOS_OK);
  std::size_t put = 0;
  ASSERT_EQ(fs.Write(h, "hello world", 11, &put), DOS_OK);
  EXPECT_EQ(put, 11u);
  ASSERT_EQ(fs.Truncate(h, 5), DOS_OK);
  std::int64_t len = 0;
  ASSERT_EQ(fs.Length(h, &len), DOS_OK);
  EXPECT_EQ(len, 5);
  ASSERT_EQ(fs.Seek(h, 1), DOS_OK);
  char buf[16];
  std::size_t got = 0;
  ASSERT_EQ(fs.Read(h, buf, sizeof buf, &got), DOS_OK);
  EXPECT_EQ(std::string(buf, got), "ello");
  ASSERT_EQ(fs.Sync(h), DOS_OK);
  ASSERT_EQ(fs.Close(h), DOS_OK);
}

}  // namespace
}  // namespace kestrix::host
