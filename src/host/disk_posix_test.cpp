#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "host/disk.h"
#include "support/fifo_posix.h"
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
  // Nothing for DB and NETMAIL, and one probe for each name: the small
  // letters that found the last name in that directory are asked first.
  EXPECT_EQ(fs.Stats().probes - before.probes, 19u);
  EXPECT_EQ(fs.Stats().scans, before.scans);
}

// A link is taken for what it names, but Delete takes the link itself away.
TEST_F(DiskTest, SymbolicLinksAreTakenForWhatTheyName) {
  MakeReadOnly(dir.Write("c/real/ro.pkt", "data"));
  dir.MakeDir("c/real/sub");
  dir.MakeDir("c/out");
  for (auto [target, link] : {std::pair{"c/real/ro.pkt", "c/out/ro.lnk"},
                              {"c/real/sub", "c/out/sub.lnk"},
                              {"c/real/none", "c/out/gone.lnk"}})
    std::filesystem::create_symlink(dir / target, dir / link);
  FileHandle h;
  EXPECT_EQ(fs.Open("C:\\OUT\\RO.LNK", OpenMode::ReadWrite, &h), DOS_ACCESS_DENIED);
  EXPECT_EQ(fs.Open("C:\\OUT\\SUB.LNK", OpenMode::Read, &h), DOS_ACCESS_DENIED);
  EXPECT_EQ(fs.Open("C:\\OUT\\GONE.LNK", OpenMode::Read, &h), DOS_FILE_NOT_FOUND);
  EntryInfo info;
  ASSERT_EQ(fs.Stat("C:\\OUT\\RO.LNK", &info), DOS_OK);
  EXPECT_TRUE(info.readOnly);
  EXPECT_EQ(info.size, 4);
  EXPECT_EQ(List("C:\\OUT\\*.LNK"), (std::set<std::string>{"RO.LNK", "SUB.LNK/", "GONE.LNK"}));
  EXPECT_EQ(List("C:\\OUT\\SUB.LNK"), (std::set<std::string>{"SUB.LNK/"}));
  EXPECT_EQ(fs.Delete("C:\\OUT\\RO.LNK"), DOS_OK);
  EXPECT_EQ(fs.Delete("C:\\OUT\\SUB.LNK"), DOS_OK);
  EXPECT_EQ(dir.List("c/out"), "gone.lnk");
  EXPECT_EQ(dir.Read("c/real/ro.pkt"), "data");
  EXPECT_EQ(dir.List("c/real"), "ro.pkt sub");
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
      {"made by another program", [&] { dir.Write("c/out/Later.Pkt", ""); }, {{"LATER.PKT", true}}},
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
      EXPECT_EQ(fs.Stat(std::string("C:\\OUT\\") + name, &info),
                there ? DOS_OK : DOS_FILE_NOT_FOUND)
          << step.what << ": " << name;
    }
  }
  // Read once at the start and once more for the new directory.
  EXPECT_EQ(fs.Stats().scans - before.scans, 2u);
}

// Once a directory's names are kept, a name missing there costs no probe,
// and what this program and every other program change in it is what the
// look-ups see: a name someone else made is never taken for a free one.
TEST_F(DiskTest, KeptNamesSeeThisProgramsChangesAndEveryOtherProgramsNames) {
  namespace stdfs = std::filesystem;
  dir.Write("c/out/old.pkt", "");
  EntryInfo info;
  // Missing in all its forms: from here on the directory's names are kept.
  ASSERT_EQ(fs.Stat("C:\\OUT\\NONE.PKT", &info), DOS_FILE_NOT_FOUND);
  if (!ReportsChanges(dir.Path()))
    GTEST_SKIP() << "the scratch file system does not report its changes; nothing is kept";
  const LookupStats kept = fs.Stats();
  for (int n = 0; n < 20; ++n)
    EXPECT_EQ(fs.Stat("C:\\OUT\\FREE" + std::to_string(n) + ".PKT", &info), DOS_FILE_NOT_FOUND);
  EXPECT_EQ(fs.Stats().probes, kept.probes) << "a name missing from a kept directory needs no probe";

  auto make = [&](const char* dos) {
    FileHandle h;
    ASSERT_EQ(fs.Open(dos, OpenMode::Create, &h), DOS_OK) << dos;
    ASSERT_EQ(fs.Close(h), DOS_OK);
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    std::vector<std::pair<const char*, bool>> names;  // DOS name, whether it is there
  } steps[] = {
      {"made by this program", [&] { make("C:\\OUT\\.NEW.PKT.tmp"); },
       {{".NEW.PKT.tmp", true}, {".new.pkt.TMP", true}, {"NEW.PKT", false}}},
      {"renamed by this program",
       [&] { ASSERT_EQ(fs.Rename("C:\\OUT\\.NEW.PKT.tmp", "C:\\OUT\\NEW.PKT"), DOS_OK); },
       {{".NEW.PKT.tmp", false}, {"NEW.PKT", true}}},
      {"deleted by this program", [&] { ASSERT_EQ(fs.Delete("C:\\OUT\\OLD.PKT"), DOS_OK); },
       {{"OLD.PKT", false}, {"NEW.PKT", true}}},
      {"made by another program in capitals", [&] { dir.Write("c/out/OTHER.PKT", ""); },
       {{"OTHER.PKT", true}, {"other.pkt", true}}},
      {"made by another program in small letters", [&] { dir.Write("c/out/small.pkt", ""); },
       {{"SMALL.PKT", true}}},
      {"made by another program in mixed case", [&] { dir.Write("c/out/.Hidden.Pkt.del", ""); },
       {{".HIDDEN.PKT.DEL", true}, {".hidden.pkt.del", true}}},
      {"removed by another program", [&] { stdfs::remove(dir / "c/out/OTHER.PKT"); },
       {{"OTHER.PKT", false}}},
      {"renamed by another program",
       [&] { stdfs::rename(dir / "c/out/small.pkt", dir / "c/out/Moved.Pkt"); },
       {{"SMALL.PKT", false}, {"MOVED.PKT", true}}},
  };
  for (const Step& step : steps) {
    step.change();
    for (const auto& [name, there] : step.names)
      EXPECT_EQ(fs.Stat(std::string("C:\\OUT\\") + name, &info), there ? DOS_OK : DOS_FILE_NOT_FOUND)
          << step.what << ": " << name;
  }
  EXPECT_EQ(fs.Stats().scans, kept.scans) << "answered from the names kept, not by reading again";
}

// The names kept are of the directory a path named when they were read.
// When a directory on the way is renamed, or a link on the way points
// elsewhere, the same path names another directory: what it holds is
// found, not what was kept.
TEST(KeptNames, AreForgottenWhenTheWayToTheirDirectoryChanges) {
  namespace stdfs = std::filesystem;
  struct Case {
    const char* what;
    const char* dos;  // the directory, as the run names it
    std::function<void(const ScratchDir&)> before, change;
  } cases[] = {
      {"the directory above renamed, another made in its place", "C:\\FTP\\OUT\\",
       [](const ScratchDir& d) { d.Write("c/ftp/out/a.pkt", ""); },
       [](const ScratchDir& d) {
         stdfs::rename(d / "c/ftp", d / "c/ftp.old");
         d.Write("c/ftp/out/b.pkt", "");
       }},
      {"the directory itself renamed, another made in its place", "C:\\FTP\\OUT\\",
       [](const ScratchDir& d) { d.Write("c/ftp/out/a.pkt", ""); },
       [](const ScratchDir& d) {
         stdfs::rename(d / "c/ftp/out", d / "c/ftp/out.old");
         d.Write("c/ftp/out/b.pkt", "");
       }},
      {"a link on the way pointed elsewhere", "C:\\LINK\\OUT\\",
       [](const ScratchDir& d) {
         d.Write("one/out/a.pkt", "");
         d.Write("two/out/b.pkt", "");
         d.MakeDir("c");
         stdfs::create_directory_symlink(d / "one", d / "c/link");
       },
       [](const ScratchDir& d) {
         stdfs::remove(d / "c/link");
         stdfs::create_directory_symlink(d / "two", d / "c/link");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    c.before(dir);
    DiskFileSystem fs([&](char letter) -> std::optional<std::string> {
      if (letter == 'C') return dir / "c";
      return std::nullopt;
    });
    const std::string at = c.dos;
    EntryInfo info;
    ASSERT_EQ(fs.Stat(at + "NONE.PKT", &info), DOS_FILE_NOT_FOUND);  // kept from here on
    ASSERT_EQ(fs.Stat(at + "A.PKT", &info), DOS_OK);
    ASSERT_EQ(fs.Stat(at + "B.PKT", &info), DOS_FILE_NOT_FOUND);
    c.change(dir);
    EXPECT_EQ(fs.Stat(at + "B.PKT", &info), DOS_OK);
    EXPECT_EQ(fs.Stat(at + "A.PKT", &info), DOS_FILE_NOT_FOUND);
    EXPECT_EQ(fs.Stat(at + "NONE.PKT", &info), DOS_FILE_NOT_FOUND);
  }
}

// A link on the way to a directory (a mailer's tree often reaches its
// outbound through one) does not keep its names from being kept: each
// answer then first checks that the path still names the directory that
// was read, and what changes in it is seen as anywhere else.
TEST(KeptNames, AreKeptThroughALinkOnTheWay) {
  namespace stdfs = std::filesystem;
  ScratchDir dir;
  dir.Write("one/out/a.pkt", "");
  dir.MakeDir("c");
  stdfs::create_directory_symlink(dir / "one", dir / "c/link");
  DiskFileSystem fs([&](char letter) -> std::optional<std::string> {
    if (letter == 'C') return dir / "c";
    return std::nullopt;
  });
  EntryInfo info;
  ASSERT_EQ(fs.Stat("C:\\LINK\\OUT\\NONE.PKT", &info), DOS_FILE_NOT_FOUND);  // kept from here on
  if (!ReportsChanges(dir.Path()))
    GTEST_SKIP() << "the scratch file system does not report its changes; nothing is kept";
  const LookupStats kept = fs.Stats();
  for (int n = 0; n < 20; ++n)
    EXPECT_EQ(fs.Stat("C:\\LINK\\OUT\\FREE" + std::to_string(n) + ".PKT", &info),
              DOS_FILE_NOT_FOUND);
  EXPECT_EQ(fs.Stats().probes, kept.probes) << "a name missing from a kept directory needs no probe";
  EXPECT_EQ(fs.Stats().scans, kept.scans) << "the directory is read once";
  dir.Write("one/out/b.pkt", "");
  stdfs::remove(dir / "one/out/a.pkt");
  EXPECT_EQ(fs.Stat("C:\\LINK\\OUT\\B.PKT", &info), DOS_OK);
  EXPECT_EQ(fs.Stat("C:\\LINK\\OUT\\A.PKT", &info), DOS_FILE_NOT_FOUND);
  EXPECT_EQ(fs.Stats().scans, kept.scans) << "another program's changes are taken in, not read again";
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

// What another program puts where a file is looked for may be a FIFO,
// whose open waits for a writer (and the run, holding its lock, with it),
// or a device: no open waits on either, and each is refused as DOS refuses
// a directory, whatever the open is for, but that a device is written to.
TEST_F(DiskTest, NoOpenWaitsOnWhatIsNoPlainFile) {
  dir.MakeDir("c/in");
  const std::string fifo = dir / "c/in/pipe.pkt";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Call {
    const char* what;
    bool writes;  // a device is written to as the sysop names it (LOGFILE /dev/null)
    std::function<int(const std::string&)> call;
  };
  const Call calls[] = {
      {"read", false, [&](const std::string& p) {
         FileHandle f;
         int err = fs.Open(p, OpenMode::Read, &f);
         if (f.IsOpen()) fs.Close(f);
         return err;
       }},
      {"read and write", true, [&](const std::string& p) {
         FileHandle f;
         int err = fs.Open(p, OpenMode::ReadWrite, &f);
         if (f.IsOpen()) fs.Close(f);
         return err;
       }},
      {"create", true, [&](const std::string& p) {
         FileHandle f;
         int err = fs.Open(p, OpenMode::Create, &f);
         if (f.IsOpen()) fs.Close(f);
         return err;
       }},
      {"alone", false, [&](const std::string& p) {
         FileHandle f;
         bool proven = false;
         int err = fs.OpenAlone(p, &f, &proven);
         if (f.IsOpen()) fs.Close(f);
         return err;
       }},
      {"lock", true, [&](const std::string& p) {
         FileHandle f;
         int err = fs.Lock(p, &f);
         if (f.IsOpen()) fs.Close(f);
         return err;
       }},
      {"lock held", false, [&](const std::string& p) {
         bool held = false;
         return fs.LockHeld(p, &held);
       }},
  };
  for (const std::string& path : {std::string("C:\\IN\\PIPE.PKT"), std::string("/dev/null")}) {
    for (const Call& c : calls) {
      testing::FifoRescue rescue({fifo});
      const bool device = path == "/dev/null";
      EXPECT_EQ(c.call(path), device && c.writes ? DOS_OK : DOS_ACCESS_DENIED)
          << c.what << " " << path;
      EXPECT_FALSE(rescue.Rescued()) << c.what << " " << path << " waited for a writer";
    }
  }
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "left as it is";
  // A plain file still opens, and reads block as they always did.
  dir.Write("c/in/real.pkt", "data");
  FileHandle f;
  ASSERT_EQ(fs.Open("C:\\IN\\REAL.PKT", OpenMode::Read, &f), DOS_OK);
  EXPECT_EQ(fcntl(static_cast<int>(f.value), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(fs.Close(f), DOS_OK);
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

// A batch's flush costs one call per file system where the file system
// allows it, whatever the number of files; elsewhere each file and
// directory is flushed on its own, and nothing is left out either way.
TEST_F(DiskTest, AGroupFlushIsOneCallPerFileSystemWhereItCanBe) {
  std::vector<std::string> files;
  for (int i = 0; i < 20; ++i) {
    const std::string name = "C:\\OUT\\F" + std::to_string(i);
    dir.Write("c/out/f" + std::to_string(i), "data");
    files.push_back(name);
  }
  std::uint64_t device = 0;
  const bool whole = fs.Disk().FlushesWhole(dir / "c/out", &device);
  ASSERT_EQ(fs.PrepareFlush("C:\\OUT"), DOS_OK);
  std::string failed;
  ASSERT_EQ(fs.Flush(files, {"C:\\OUT"}, &failed), DOS_OK) << failed;
  if (whole) {
    EXPECT_EQ(fs.Flushes().whole, 1u);
    EXPECT_EQ(fs.Flushes().single, 0u);
  } else {
    EXPECT_EQ(fs.Flushes().whole, 0u);
    EXPECT_EQ(fs.Flushes().single, 21u);
  }
  // A directory never prepared is flushed on its own, or with its file
  // system when that was prepared through another directory.
  dir.Write("c/other/x", "x");
  ASSERT_EQ(fs.Flush({"C:\\OTHER\\X"}, {}, &failed), DOS_OK);
  EXPECT_EQ(fs.Flushes().whole + fs.Flushes().single, whole ? 2u : 22u);
  // A failure names what failed.
  EXPECT_NE(fs.Flush({}, {"C:\\NOWHERE"}, &failed), DOS_OK);
  EXPECT_EQ(failed, "C:\\NOWHERE");
}

// What the runtime-error line of a failed open, stat, rename or delete says
// comes from here: a failing device, a full disk or a read-only mount must
// not pass for a file that is merely locked against the program.
TEST(PosixErrors, EachKindOfFailureKeepsItsDosNumber) {
  struct Case {
    int errnum;
    int reading, writing;  // the DOS number from a call that reads, and one that writes
  } cases[] = {
      {ENOENT, DOS_FILE_NOT_FOUND, DOS_FILE_NOT_FOUND},
      {ENOTDIR, DOS_PATH_NOT_FOUND, DOS_PATH_NOT_FOUND},
      {ENAMETOOLONG, DOS_PATH_NOT_FOUND, DOS_PATH_NOT_FOUND},
      {ELOOP, DOS_PATH_NOT_FOUND, DOS_PATH_NOT_FOUND},
      {EMFILE, DOS_TOO_MANY_OPEN_FILES, DOS_TOO_MANY_OPEN_FILES},
      {ENFILE, DOS_TOO_MANY_OPEN_FILES, DOS_TOO_MANY_OPEN_FILES},
      {EIO, DOS_DISK_READ_ERROR, DOS_DISK_WRITE_ERROR},
      {ENOSPC, DOS_DISK_WRITE_ERROR, DOS_DISK_WRITE_ERROR},
      {EDQUOT, DOS_DISK_WRITE_ERROR, DOS_DISK_WRITE_ERROR},
      {EROFS, DOS_ACCESS_DENIED, DOS_ACCESS_DENIED},
      {EACCES, DOS_ACCESS_DENIED, DOS_ACCESS_DENIED},
      {EPERM, DOS_ACCESS_DENIED, DOS_ACCESS_DENIED},
      {EBUSY, DOS_ACCESS_DENIED, DOS_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    const auto e = static_cast<unsigned long>(c.errnum);
    EXPECT_EQ(HostErrorToDos(e, false), c.reading) << std::strerror(c.errnum);
    EXPECT_EQ(HostErrorToDos(e, true), c.writing) << std::strerror(c.errnum);
  }
}

#ifdef __linux__
// Whether the kernel and the file system under `dir` make files without a
// name at all (O_TMPFILE).
bool MakesUnnamedFiles(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// A copy made the way a batch makes it: without a name until its file
// system is flushed, where CreateUnnamed allows that, else under a hidden
// name; then renamed into place. Whether it went without a name.
bool CopyAsABatchDoes(DiskFileSystem& fs, const ScratchDir& dir, const std::string& bytes) {
  const std::string temp = "C:\\OUT\\.X.PKT.tmp";
  EXPECT_EQ(fs.PrepareFlush("C:\\OUT"), DOS_OK);
  const std::string before = dir.List("c/out");
  FileHandle file;
  const bool unnamed = fs.CreateUnnamed(temp, &file) == DOS_OK;
  if (unnamed) {
    EXPECT_EQ(dir.List("c/out"), before) << "made without a name, and no name left by the way";
  } else {
    EXPECT_EQ(fs.Open(temp, OpenMode::Create, &file), DOS_OK);
  }
  std::size_t put = 0;
  EXPECT_EQ(fs.Write(file, bytes.data(), bytes.size(), &put), DOS_OK);
  EXPECT_EQ(put, bytes.size());
  std::string failed;
  if (unnamed) {
    EXPECT_EQ(fs.Flush({}, {"C:\\OUT"}, &failed), DOS_OK) << failed;
    EXPECT_EQ(fs.LinkUnnamed(file, temp), DOS_OK) << "CreateUnnamed made what cannot be named";
  }
  EXPECT_EQ(fs.Close(file), DOS_OK);
  if (!unnamed) {
    EXPECT_EQ(fs.Flush({temp}, {"C:\\OUT"}, &failed), DOS_OK) << failed;
  }
  EXPECT_EQ(fs.Rename(temp, "C:\\OUT\\X.PKT"), DOS_OK);
  return unnamed;
}

// A container or chroot without /proc, and a process without the
// privilege to name a file by its descriptor: CreateUnnamed is refused
// there, since LinkUnnamed could not name the file, and the copy takes a
// named temporary file instead. Wherever a way to name one is left, it is
// taken.
TEST(UnnamedFiles, AreMadeOnlyWhereTheyCanBeNamed) {
  ScratchDir probe;
  probe.MakeDir("c/out");
  {
    DiskFileSystem fs(MakeNativeDisk(), nullptr);
    std::uint64_t device = 0;
    if (!MakesUnnamedFiles(probe / "c/out") || !fs.Disk().FlushesWhole(probe / "c/out", &device))
      GTEST_SKIP() << "the scratch file system makes no files without a name";
  }
  const bool procHere = ::access("/proc/self/fd", F_OK) == 0;
  enum Expect { Unnamed, Named, Either };
  struct Case {
    const char* what;
    bool proc, descriptor;
    Expect expect;
  } cases[] = {
      {"/proc and the privilege", true, true, procHere ? Unnamed : Either},
      {"/proc without the privilege", true, false, procHere ? Unnamed : Named},
      // Whether this process holds CAP_DAC_READ_SEARCH decides.
      {"the privilege without /proc", false, true, Either},
      {"neither", false, false, Named},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.MakeDir("c/out");
    NativeDiskOptions options;
    if (!c.proc) options.fdLinks = dir / "no-proc/self/fd/";
    options.descriptorLinks = c.descriptor;
    DiskFileSystem fs(MakeNativeDisk(options), [&](char letter) -> std::optional<std::string> {
      if (letter == 'C') return dir / "c";
      return std::nullopt;
    });
    // Twice: the second time on what was found out the first.
    for (int copy = 1; copy <= 2; ++copy) {
      const std::string bytes = "packet " + std::to_string(copy);
      const bool unnamed = CopyAsABatchDoes(fs, dir, bytes);
      if (c.expect != Either) {
        EXPECT_EQ(unnamed, c.expect == Unnamed) << "copy " << copy;
      }
      EXPECT_EQ(dir.List("c/out"), "X.PKT") << "copy " << copy;
      EXPECT_EQ(dir.Read("c/out/X.PKT"), bytes) << "copy " << copy;
    }
  }
}
#endif

}  // namespace
}  // namespace kestrix::host
