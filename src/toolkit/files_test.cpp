/*
 * Checks the path-cutting functions on plain text, and the copy, replace, search and size
 * functions on real files. The fixture maps drive C: to a scratch directory and wraps that disk in
 * a FaultFileSystem, which counts calls, injects failures and can run a hook before an operation.
 * Tests lay files out under host names, call the functions with DOS paths and look at the outcome
 * through the scratch directory again, so the check itself adds nothing to the call counts.
 */
#include "toolkit/files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <vector>

#include "host/disk.h"
#include "host/io_error.h"
#include "support/fakes.h"
#include "support/scratch.h"

namespace kestrix {
namespace {

using host::DOS_ACCESS_DENIED;
using host::DOS_DISK_WRITE_ERROR;
using testing::FaultFileSystem;
using testing::FsOp;
using testing::MakeReadOnly;
using testing::ScratchDir;

// The pieces expected of one path: dir, name and ext from File_Split, drive from File_Drive,
// directory from File_Directory. For C:\DB\KESTRIX.EXE dir is "C:\DB\" while directory is "\DB",
// without drive and trailing backslash.
struct SplitRow {
  const char* full;
  const char* dir;
  const char* name;
  const char* ext;
  const char* drive;
  const char* directory;
};

// The extension starts at the first full stop and is cut to four characters, so ARC.TAR.GZ gives
// ".TAR" and loses ".GZ". A forward slash does not separate here: /usr/bin/kestrix is all name,
// cut to the eight characters "/usr/bin".
TEST(FileSplit, WorkedTable) {
  const SplitRow rows[] = {
      {"C:\\DB\\KESTRIX.EXE", "C:\\DB\\", "KESTRIX", ".EXE", "C", "\\DB"},
      {"c:\\KESTRIX.EXE", "c:\\", "KESTRIX", ".EXE", "C", "\\"},
      {"C:KESTRIX.EXE", "C:", "KESTRIX", ".EXE", "C", ""},
      {"DB\\OUT\\", "DB\\OUT\\", "", "", "", "DB\\OUT"},
      {"KESTRIX.EXE", "", "KESTRIX", ".EXE", "", ""},
      {"ARC.TAR.GZ", "", "ARC", ".TAR", "", ""},
      {"D:\\KESTRIX.EXE", "D:\\", "KESTRIX", ".EXE", "D", "\\"},
      {"LONGFILENAME.EXTENSION", "", "LONGFILE", ".EXT", "", ""},
      {"/usr/bin/kestrix", "", "/usr/bin", "", "", ""},
      {"", "", "", "", "", ""},
  };
  for (const SplitRow& r : rows) {
    EXPECT_EQ(File_Split(SplitPart::Directory, r.full), r.dir) << r.full;
    EXPECT_EQ(File_Split(SplitPart::Name, r.full), r.name) << r.full;
    EXPECT_EQ(File_Split(SplitPart::Extension, r.full), r.ext) << r.full;
    // No enumerator has the value 4, but the enum's fixed underlying type makes the cast well
    // defined.
    EXPECT_EQ(File_Split(static_cast<SplitPart>(4), r.full), "") << r.full;
    EXPECT_EQ(File_Drive(r.full), r.drive) << r.full;
    EXPECT_EQ(File_Directory(r.full), r.directory) << r.full;
  }
}

// The directory piece is 3 + 70 + 1 = 74 characters long, so File_Split drops its last seven, the
// closing backslash among them. File_Directory still returns all 71 characters of its answer.
TEST(FileSplit, DirectoryPieceIsCutAt67ButDriveAndDirectoryAreNot) {
  std::string longDir = "C:\\" + std::string(70, 'D') + "\\";
  std::string full = longDir + "KESTRIX.EXE";
  EXPECT_EQ(File_Split(SplitPart::Directory, full), longDir.substr(0, 67));
  EXPECT_EQ(File_Directory(full), "\\" + std::string(70, 'D'));
  EXPECT_EQ(File_Drive(full), "C");
}

class FilesTest : public ::testing::Test {
 protected:
  FilesTest()
      : disk([this](char letter) -> std::optional<std::string> {
          if (letter == 'C') return dir / "c";
          return std::nullopt;
        }),
        fs(disk) {
    // The copy tests write here, and a copy into a directory that does not exist gives
    // COPY_NO_TARGET.
    dir.MakeDir("c/out");
  }
  // A drive that names nothing. Unmapped letters name nothing on POSIX, but
  // on Windows they are the machine's own drives: take one it does not have.
  static std::string MissingDrive() {
#ifdef _WIN32
    // Stops at D, since C is the letter the fixture maps. The error_code overload keeps a drive
    // that cannot be queried from throwing.
    for (char c = 'Z'; c > 'C'; --c) {
      std::error_code ec;
      if (!std::filesystem::exists(std::string(1, c) + ":\\", ec)) return std::string(1, c) + ":";
    }
#endif
    return "Z:";
  }
  // Must stay the first member: the mapping in disk reads dir, and fs is built on disk, so each
  // has to outlive the one after it.
  ScratchDir dir;
  host::DiskFileSystem disk;
  FaultFileSystem fs;
};

TEST_F(FilesTest, ExistMatchesEntriesOfEveryKind) {
  dir.Write("c/pkt/N-00106I.005", "p");
  dir.Write("c/pkt/.hidden", "");
  MakeReadOnly(dir.Write("c/pkt/ro.pkt", ""));
  dir.MakeDir("c/pkt/sub");
  EXPECT_TRUE(Exist(fs, "C:\\PKT\\N-00106I.005"));
  EXPECT_TRUE(Exist(fs, "C:\\PKT\\n-00106i.005"));
  EXPECT_TRUE(Exist(fs, "C:\\PKT\\?-00106I.005"));
  EXPECT_TRUE(Exist(fs, "C:\\PKT\\*.*"));
  EXPECT_TRUE(Exist(fs, "C:\\PKT\\.HIDDEN"));
  EXPECT_TRUE(Exist(fs, "C:\\PKT\\RO.PKT"));
  EXPECT_TRUE(Exist(fs, "C:\\PKT\\SUB"));
  EXPECT_TRUE(Exist(fs, "C:\\PKT"));
  EXPECT_FALSE(Exist(fs, "C:\\PKT\\Q-00106I.005"));
  EXPECT_FALSE(Exist(fs, "C:\\PKT\\?-00106I.006"));
  EXPECT_FALSE(Exist(fs, "C:\\NONE\\*.*"));
  EXPECT_FALSE(Exist(fs, MissingDrive() + "\\PKT"));
  EXPECT_FALSE(Exist(fs, ""));
}

// Exist is called between the steps of an open search, once on the very directory being listed. If
// the two shared a search position, a name would turn up twice, which the insert catches, or go
// missing, which the final comparison catches.
TEST_F(FilesTest, ExistBetweenListingStepsLeavesTheListingWhole) {
  for (const char* n : {"N-1.A", "C-1.A", "Q-1.A", "I-1.A"}) dir.Write(std::string("c/q/") + n, "");
  dir.Write("c/out/0000ffff.mo1", "");
  auto search = fs.Find("C:\\Q\\?-1.A");
  std::set<std::string> seen;
  host::DirEntry e;
  while (search->Next(&e)) {
    EXPECT_TRUE(seen.insert(e.name).second) << "listed twice: " << e.name;
    EXPECT_TRUE(Exist(fs, "C:\\OUT\\0000FFFF.MO1"));
    EXPECT_FALSE(Exist(fs, "C:\\OUT\\0000FFFF.MO2"));
    EXPECT_TRUE(Exist(fs, "C:\\Q\\*.*"));
  }
  EXPECT_EQ(seen, (std::set<std::string>{"N-1.A", "C-1.A", "Q-1.A", "I-1.A"}));
}

TEST_F(FilesTest, CopiesFilesOfEverySizeWhole) {
  // Straight onto the disk, where the host moves the data itself, and
  // through the fault file system, which moves it through the buffer.
  struct Way {
    const char* name;
    host::FileSystem& fs;
  } ways[] = {{"host", disk}, {"buffer", fs}};
  for (const Way& w : ways) {
    // Sizes around the buffer's edges: the loop must end on the empty read.
    for (std::size_t size : std::vector<std::size_t>{0, 1, FILEBUF_SIZE - 1, FILEBUF_SIZE,
                                                     FILEBUF_SIZE + 1, 2 * FILEBUF_SIZE, 100007}) {
      std::string data(size, '\0');
      // Neighbouring bytes differ by 7, so a lost or doubled byte shifts the rest and shows in the
      // comparison.
      for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7 + size);
      dir.Write("c/src/in.bin", data);
      ASSERT_EQ(CopyFile(w.fs, "C:\\SRC\\IN.BIN", "C:\\OUT\\OUT.BIN"), COPY_OK) << w.name << size;
      EXPECT_EQ(dir.Read("c/out/OUT.BIN"), data) << w.name << size;
      EXPECT_EQ(File_Size(w.fs, "C:\\OUT\\OUT.BIN"), static_cast<std::int64_t>(size)) << w.name;
      // Starts at -1 so that the empty file's size of 0 must really have been stored.
      std::int64_t staged = -1;
      ASSERT_EQ(StageCopy(w.fs, "C:\\SRC\\IN.BIN", "C:\\OUT\\OUT.BIN", &staged), COPY_OK);
      EXPECT_EQ(staged, static_cast<std::int64_t>(size)) << w.name;
      EXPECT_EQ(dir.Read("c/out/.OUT.BIN.tmp"), data) << w.name << size;
      // A successful StageCopy leaves its file under the temporary name for the caller to rename;
      // left here, it would show in the listing after the loop.
      std::filesystem::remove(dir / "c/out/.OUT.BIN.tmp");
    }
    EXPECT_EQ(dir.List("c/out"), "OUT.BIN") << "no temporary file may stay behind";
  }
  // Seven sizes, each copied once by CopyFile and once by StageCopy, make 14. The round that goes
  // straight to disk bypasses this counter.
  EXPECT_EQ(fs.Calls(FsOp::CopyData), 14) << "each copy is handed to the file system whole";
}

// A single copy costs one sync for the data, one rename and one directory sync that makes the new
// name durable. The temporary name keeps the target's directory, so the rename never has to cross
// volumes.
TEST_F(FilesTest, CopyIsFlushedAndRenamedIntoPlace) {
  dir.Write("c/src/in.bin", "payload");
  ASSERT_EQ(CopyFile(fs, "C:\\SRC\\IN.BIN", "C:\\OUT\\X.PKT"), COPY_OK);
  EXPECT_EQ(fs.Calls(FsOp::Sync), 1);
  EXPECT_EQ(fs.Calls(FsOp::Rename), 1);
  EXPECT_EQ(fs.Calls(FsOp::SyncDir), 1);
  EXPECT_EQ(CopyTempName("C:\\OUT\\X.PKT"), "C:\\OUT\\.X.PKT.tmp");
  EXPECT_EQ(CopyTempName("X.PKT"), ".X.PKT.tmp");
}

// On a host that tells case apart, ATTACH.ZIP could become a second file beside attach.zip. The
// existing entry is found instead, and keeps its own spelling.
TEST_F(FilesTest, CopyOverwritesAnExistingTargetInAnyCase) {
  dir.Write("c/src/in.bin", "new data");
  dir.Write("c/out/attach.zip", "old");
  ASSERT_EQ(CopyFile(fs, "C:\\SRC\\IN.BIN", "C:\\OUT\\ATTACH.ZIP"), COPY_OK);
  EXPECT_EQ(dir.List("c/out"), "attach.zip");
  EXPECT_EQ(dir.Read("c/out/attach.zip"), "new data");
}

TEST_F(FilesTest, SameFileUnderAnyNameGivesOneAndTouchesNothing) {
  dir.Write("c/out/same.pkt", "keep");
  const char* others[] = {"C:\\OUT\\SAME.PKT", "c:\\out\\same.pkt", "C:\\OUT\\..\\OUT\\SAME.PKT",
                          "C:/out/Same.Pkt"};
  for (const char* other : others) {
    EXPECT_EQ(CopyFile(fs, "C:\\OUT\\SAME.PKT", other), COPY_SAME_FILE) << other;
    EXPECT_EQ(dir.Read("c/out/same.pkt"), "keep");
  }
  // The host's own path names it as well, unless that path starts with the
  // drive letter this test maps elsewhere (a Windows temporary directory on C:).
  std::string host = dir / "c/out/same.pkt";
  if (File_Drive(host) != "C") {
    EXPECT_EQ(CopyFile(fs, "C:\\OUT\\SAME.PKT", host), COPY_SAME_FILE);
  }
  EXPECT_EQ(fs.Calls(FsOp::Open), 0) << "neither file is opened";
  EXPECT_EQ(dir.List("c/out"), "same.pkt");
}

// The read-only file is refused because a copy opens its source for reading and writing unless
// told otherwise.
TEST_F(FilesTest, SourceThatCannotBeOpenedGivesTwoAndNoTarget) {
  MakeReadOnly(dir.Write("c/src/ro.pkt", "ro"));
  dir.MakeDir("c/src/adir");
  const char* sources[] = {"C:\\SRC\\MISSING.PKT", "C:\\NODIR\\X.PKT", "C:\\SRC\\RO.PKT",
                           "C:\\SRC\\ADIR", ""};
  for (const char* source : sources) {
    EXPECT_EQ(CopyFile(fs, source, "C:\\OUT\\T.PKT"), COPY_NO_SOURCE) << source;
    EXPECT_EQ(dir.List("c/out"), "") << source;
  }
}

// A read-only file or a directory that holds the target's name is refused like a missing directory
// or drive, and both are still there afterwards.
TEST_F(FilesTest, TargetThatCannotBeCreatedGivesThreeAndReleasesTheSource) {
  dir.Write("c/src/in.pkt", "data");
  MakeReadOnly(dir.Write("c/out/ro.pkt", "read-only"));
  dir.MakeDir("c/out/adir");
  const std::string targets[] = {"C:\\NODIR\\T.PKT", "C:\\OUT\\RO.PKT", "C:\\OUT\\ADIR", "",
                                 MissingDrive() + "\\T.PKT"};
  for (const std::string& target : targets) {
    EXPECT_EQ(CopyFile(fs, "C:\\SRC\\IN.PKT", target), COPY_NO_TARGET) << target;
    EXPECT_EQ(fs.OpenFiles(), 0) << "every file opened is closed again: " << target;
  }
  EXPECT_EQ(dir.Read("c/out/ro.pkt"), "read-only");
  EXPECT_EQ(dir.List("c/out"), "adir ro.pkt");
  EXPECT_EQ(dir.Read("c/src/in.pkt"), "data");
}

// The source fills three buffers and 100 bytes more, so a fault in the second write strikes when
// part of the data is already out.
TEST_F(FilesTest, DiskFullGivesFourLeavesNoPartialFileAndKeepsTheOldTarget) {
  std::string data(3 * FILEBUF_SIZE + 100, 'x');
  dir.Write("c/src/big.bin", data);
  // Built as a short write, then pointed at the copy operation as a whole.
  FaultFileSystem::Fault shortCopy = FaultFileSystem::ShortWrite(1, 1000);
  shortCopy.op = FsOp::CopyData;
  struct Case {
    const char* what;
    FaultFileSystem::Fault fault;
  } cases[] = {
      {"a write of the second block comes up short", FaultFileSystem::ShortWrite(2, 1000)},
      {"the copy comes up short", shortCopy},
  };
  for (const Case& c : cases) {
    dir.Write("c/out/big.bin", "the old copy");
    FaultFileSystem faulty(disk);
    faulty.Arm(c.fault);
    EXPECT_EQ(CopyFile(faulty, "C:\\SRC\\BIG.BIN", "C:\\OUT\\BIG.BIN"), COPY_DISK_FULL) << c.what;
    // Shows that the armed fault was really met, and the result did not come about some other way.
    EXPECT_EQ(faulty.Hits(), 1) << c.what;
    EXPECT_EQ(dir.List("c/out"), "big.bin") << c.what;
    EXPECT_EQ(dir.Read("c/out/big.bin"), "the old copy") << c.what;
    EXPECT_EQ(dir.Read("c/src/big.bin"), data) << c.what;
    EXPECT_EQ(faulty.OpenFiles(), 0) << c.what;
    // A full disk on a new target leaves nothing at all, staged or not.
    faulty.Arm(c.fault);
    EXPECT_EQ(CopyFile(faulty, "C:\\SRC\\BIG.BIN", "C:\\OUT\\NEW.BIN"), COPY_DISK_FULL) << c.what;
    faulty.Arm(c.fault);
    std::int64_t size = -1;
    EXPECT_EQ(StageCopy(faulty, "C:\\SRC\\BIG.BIN", "C:\\OUT\\NEW.BIN", &size), COPY_DISK_FULL)
        << c.what;
    // Either the untouched -1 or a partial count will do; only the full length would be a false
    // report.
    EXPECT_LT(size, static_cast<std::int64_t>(data.size())) << c.what;
    EXPECT_EQ(dir.List("c/out"), "big.bin") << c.what;
  }
}

struct OutrightFailure {
  const char* name;
  FsOp op;
  int error;
  const char* place;  // start of the place in the error
};

// The error names the target the caller asked for, although the bytes go to the temporary name. In
// the close case the first close to happen is the target's, which is why its path is the one
// expected. OpenFiles must be 0 even then.
TEST_F(FilesTest, OutrightFailuresAreUnhandledAndLeaveNothingPartial) {
  const OutrightFailure cases[] = {
      {"read", FsOp::Read, 100, "read C:\\SRC\\IN.BIN"},
      {"write", FsOp::Write, DOS_DISK_WRITE_ERROR, "write C:\\OUT\\T.BIN"},
      // The copy as a whole fails as its writes did.
      {"copy", FsOp::CopyData, DOS_DISK_WRITE_ERROR, "write C:\\OUT\\T.BIN"},
      {"sync", FsOp::Sync, DOS_DISK_WRITE_ERROR, "sync C:\\OUT\\T.BIN"},
      {"close", FsOp::Close, DOS_DISK_WRITE_ERROR, "close C:\\OUT\\T.BIN"},
  };
  dir.Write("c/src/in.bin", std::string(5000, 'a'));
  for (const OutrightFailure& c : cases) {
    for (bool staged : {false, true}) {
      if (staged && c.op == FsOp::Sync) continue;  // a staged copy is not synced
      FaultFileSystem faulty(disk);
      faulty.Arm(FaultFileSystem::Failing(c.op, 1, c.error));
      const std::string what = std::string(c.name) + (staged ? ", staged" : "");
      try {
        if (staged)
          StageCopy(faulty, "C:\\SRC\\IN.BIN", "C:\\OUT\\T.BIN");
        else
          CopyFile(faulty, "C:\\SRC\\IN.BIN", "C:\\OUT\\T.BIN");
        ADD_FAILURE() << what << ": no error";
      } catch (const host::IoError& e) {
        EXPECT_EQ(e.code, c.error) << what;
        EXPECT_EQ(e.place, c.place) << what;
      }
      EXPECT_EQ(faulty.Hits(), 1) << what;
      EXPECT_EQ(dir.List("c/out"), "") << what;
      EXPECT_EQ(faulty.OpenFiles(), 0) << what;
    }
  }
}

// Each case moves a different mark of the source: its size, its time, or its identity. The last
// two keep the length at 5000 bytes, so comparing sizes alone would miss them.
TEST_F(FilesTest, ASourceThatChangesWhileItIsCopiedIsNotPublished) {
  namespace stdfs = std::filesystem;
  struct Case {
    const char* what;
    std::function<void(const std::string&)> change;
  } cases[] = {
      {"grows", [](const std::string& p) { std::ofstream(p, std::ios::app) << "more"; }},
      {"rewritten in place",
       [](const std::string& p) {
         std::fstream(p, std::ios::in | std::ios::out | std::ios::binary) << "X";
         // The temporary stream above is closed by now, so its write cannot reset the time. Five
         // seconds is a step that even a coarse file clock shows.
         stdfs::last_write_time(p, stdfs::last_write_time(p) + std::chrono::seconds(5));
       }},
#ifndef _WIN32
      // Windows refuses to rename a file over one that another program holds
      // open, so there a source cannot be replaced while it is being copied.
      {"replaced",
       [](const std::string& p) {
         std::ofstream(p + ".new") << std::string(5000, 'n');
         stdfs::rename(p + ".new", p);
       }},
#endif
  };
  for (const Case& c : cases) {
    std::string path = dir.Write("c/queue/N-00106I.005", std::string(5000, 'b'));
    bool done = false;
    // Strikes once, before the first read of the source, when the copy already has it open. The
    // hook refers to locals of this round, so it has to be replaced or cleared before they are
    // gone and another call is made.
    fs.before = [&](FsOp op, const std::string& p) {
      if (op == FsOp::Read && !done && p == "C:\\QUEUE\\N-00106I.005") {
        done = true;
        c.change(path);
      }
    };
    EXPECT_EQ(CopyFile(fs, "C:\\QUEUE\\N-00106I.005", "C:\\OUT\\0000FFFF.MO1"), COPY_CHANGED)
        << c.what;
    EXPECT_EQ(dir.List("c/out"), "") << c.what;
    EXPECT_EQ(fs.OpenFiles(), 0) << c.what;
  }
  // Left alone, the same file copies.
  fs.before = nullptr;
  EXPECT_EQ(CopyFile(fs, "C:\\QUEUE\\N-00106I.005", "C:\\OUT\\0000FFFF.MO1"), COPY_OK);
}

// Unlike a failed write, sync or close, a failed rename comes back as a result and is not thrown.
// The data was complete by then, so the temporary file has to be removed.
TEST_F(FilesTest, FailedRenameGivesThreeAndRemovesTheTemporaryFile) {
  dir.Write("c/src/in.bin", "abc");
  fs.Arm(FaultFileSystem::Failing(FsOp::Rename, 1, DOS_ACCESS_DENIED));
  EXPECT_EQ(CopyFile(fs, "C:\\SRC\\IN.BIN", "C:\\OUT\\T.BIN"), COPY_NO_TARGET);
  EXPECT_EQ(dir.List("c/out"), "");
}

TEST_F(FilesTest, ReplaceFileSwapsTheWholeContentOrNothing) {
  dir.Write("c/q/Q-1.A", "old content");
  ASSERT_EQ(ReplaceFile(fs, "C:\\Q\\Q-1.A", "new"), COPY_OK);
  EXPECT_EQ(dir.Read("c/q/Q-1.A"), "new");
  // Lets one byte of the five in "newer" through.
  fs.Arm(FaultFileSystem::ShortWrite(1, 1));
  EXPECT_EQ(ReplaceFile(fs, "C:\\Q\\Q-1.A", "newer"), COPY_DISK_FULL);
  EXPECT_EQ(dir.Read("c/q/Q-1.A"), "new");
  EXPECT_EQ(dir.List("c/q"), "Q-1.A");
  EXPECT_EQ(ReplaceFile(fs, "C:\\NODIR\\Q-1.A", "x"), COPY_NO_TARGET);
}

// An empty file gives 0, which callers must tell apart from -1 for a file that cannot be opened
// for reading and writing.
TEST_F(FilesTest, FileSizeNeedsReadWriteAccess) {
  dir.Write("c/f/empty", "");
  dir.Write("c/f/five", "12345");
  MakeReadOnly(dir.Write("c/f/ro", "123"));
  EXPECT_EQ(File_Size(fs, "C:\\F\\EMPTY"), 0);
  EXPECT_EQ(File_Size(fs, "C:\\F\\FIVE"), 5);
  EXPECT_EQ(File_Size(fs, "C:\\F\\RO"), -1);
  EXPECT_EQ(File_Size(fs, "C:\\F\\MISSING"), -1);
  EXPECT_EQ(File_Size(fs, ""), -1);
}

}  // namespace
}  // namespace kestrix
