#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/disk.h"
#include "host/native_disk.h"
#include "support/scratch.h"

#ifndef ERROR_DISK_QUOTA_EXCEEDED
#define ERROR_DISK_QUOTA_EXCEEDED 1295L
#endif

namespace kestrix::host {
namespace {

using kestrix::testing::ScratchDir;

void SetDrive(char letter, const std::string& value) {
  std::string name = std::string("KESTRIX_DRIVE_") + letter;
  ASSERT_EQ(_putenv_s(name.c_str(), value.c_str()), 0);
}

// Drive letters are Windows' own, unless KESTRIX_DRIVE_X sends one elsewhere.
TEST(WindowsDisk, AMappedDriveIsItsDirectoryAndTheOthersAreNative) {
  ScratchDir dir;
  dir.Write("d/pkt/n-1", "x");
  DiskFileSystem fs(EnvironmentDriveMap());
  const std::string native = dir / "d\\pkt\\n-1";
  char own = native[0];  // the scratch tree's own drive
  char other = own == 'Q' ? 'R' : 'Q';
  SetDrive(other, dir / "d");
  EntryInfo info;
  EXPECT_EQ(fs.Stat(std::string(1, other) + ":\\PKT\\N-1", &info), DOS_OK);
  EXPECT_EQ(fs.Stat(std::string(1, other) + ":pkt/n-1", &info), DOS_OK);
  EXPECT_EQ(fs.Stat(std::string(1, other) + ":\\", &info), DOS_OK);
  EXPECT_TRUE(info.directory);
  FileHandle h;
  ASSERT_EQ(fs.Open(std::string(1, other) + ":\\PKT\\NEW.PKT", OpenMode::Create, &h), DOS_OK);
  EXPECT_EQ(fs.Close(h), DOS_OK);
  EXPECT_TRUE(dir.Exists("d/pkt/NEW.PKT"));
  // The scratch tree's own drive is not mapped: its host path works as it is.
  EXPECT_EQ(fs.Stat(native, &info), DOS_OK);
  // Mapping that drive too moves every path on it, host paths included.
  SetDrive(own, dir / "d");
  EXPECT_EQ(fs.Stat(native, &info), DOS_PATH_NOT_FOUND);
  EXPECT_EQ(fs.Stat(std::string(1, own) + ":\\PKT\\N-1", &info), DOS_OK);
  SetDrive(own, "");
  SetDrive(other, "");
  EXPECT_EQ(fs.Stat(native, &info), DOS_OK);
}

// An FTP server on Windows keeps an upload open for writing while it
// receives it: that file is being written, and one only read is not.
TEST(WindowsDisk, AFileOpenForWritingIsBeingWritten) {
  ScratchDir dir;
  const std::string path = dir.Write("in/x.pkt", "half");
  DiskFileSystem fs(EnvironmentDriveMap());
  HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  Examined e;
  ASSERT_EQ(fs.Examine(path, &e), DOS_OK);
  EXPECT_TRUE(e.regular);
  EXPECT_TRUE(e.beingWritten);
  EXPECT_EQ(e.info.size, 4);
  CloseHandle(writer);
  HANDLE reader = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  ASSERT_EQ(fs.Examine(path, &e), DOS_OK);
  EXPECT_FALSE(e.beingWritten);
  EXPECT_EQ(e.names, 1u);
  CloseHandle(reader);
}

// Windows will not let a plain file overwrite a hidden or system one; a DOS
// create replaces it all the same, and the new file is a plain one.
TEST(WindowsDisk, CreateReplacesHiddenAndSystemFiles) {
  ScratchDir dir;
  DiskFileSystem fs([&](char letter) -> std::optional<std::string> {
    if (letter == 'C') return dir / "c";
    return std::nullopt;
  });
  constexpr DWORD kKeepsOut = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  for (DWORD attrs : {DWORD{FILE_ATTRIBUTE_HIDDEN}, DWORD{FILE_ATTRIBUTE_SYSTEM}, kKeepsOut}) {
    const std::string path = dir.Write("c/out/x.pkt", "old");
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), attrs)) << attrs;
    FileHandle h;
    ASSERT_EQ(fs.Open("C:\\OUT\\X.PKT", OpenMode::Create, &h), DOS_OK) << attrs;
    std::size_t put = 0;
    ASSERT_EQ(fs.Write(h, "new", 3, &put), DOS_OK);
    ASSERT_EQ(fs.Close(h), DOS_OK);
    EXPECT_EQ(dir.Read("c/out/x.pkt"), "new") << attrs;
    EXPECT_EQ(GetFileAttributesA(path.c_str()) & kKeepsOut, 0u) << attrs;
  }
}

// Windows flushes a file only through a handle that may write to it and
// refuses any other, which is no flush done. The group flush therefore
// opens each file for writing; a read-only file, which cannot be, fails.
TEST(WindowsDisk, FlushesGoThroughAHandleThatMayWrite) {
  ScratchDir dir;
  DiskFileSystem fs([&](char letter) -> std::optional<std::string> {
    if (letter == 'C') return dir / "c";
    return std::nullopt;
  });
  dir.Write("c/out/a.pkt", "data");
  const std::string readOnly = dir.Write("c/out/ro.pkt", "data");
  ASSERT_TRUE(SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
  struct Case {
    const char* what;
    OpenMode mode;
    int error;
  } cases[] = {{"opened to read", OpenMode::Read, DOS_ACCESS_DENIED},
               {"opened to write", OpenMode::ReadWrite, DOS_OK}};
  for (const Case& c : cases) {
    FileHandle h;
    ASSERT_EQ(fs.Open("C:\\OUT\\A.PKT", c.mode, &h), DOS_OK);
    EXPECT_EQ(fs.Sync(h), c.error) << c.what;
    EXPECT_EQ(fs.Close(h), DOS_OK);
  }
  std::string failed;
  EXPECT_EQ(fs.Flush({"C:\\OUT\\A.PKT"}, {"C:\\OUT\\"}, &failed), DOS_OK) << failed;
  EXPECT_EQ(fs.Flush({"C:\\OUT\\A.PKT", "C:\\OUT\\RO.PKT"}, {}, &failed), DOS_ACCESS_DENIED);
  EXPECT_EQ(failed, "C:\\OUT\\RO.PKT");
  SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// What the runtime-error line of a failed open, stat, rename or delete says
// comes from here, as on POSIX: a failing device, a full disk or a
// write-protected one must not pass for a file that is merely locked.
TEST(WindowsErrors, EachKindOfFailureKeepsItsDosNumber) {
  struct Case {
    DWORD error;
    int reading, writing;  // the DOS number from a call that reads, and one that writes
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, DOS_FILE_NOT_FOUND, DOS_FILE_NOT_FOUND},
      {ERROR_PATH_NOT_FOUND, DOS_PATH_NOT_FOUND, DOS_PATH_NOT_FOUND},
      {ERROR_INVALID_NAME, DOS_PATH_NOT_FOUND, DOS_PATH_NOT_FOUND},
      {ERROR_NOT_READY, DOS_PATH_NOT_FOUND, DOS_PATH_NOT_FOUND},
      {ERROR_TOO_MANY_OPEN_FILES, DOS_TOO_MANY_OPEN_FILES, DOS_TOO_MANY_OPEN_FILES},
      {ERROR_CRC, DOS_DISK_READ_ERROR, DOS_DISK_WRITE_ERROR},
      {ERROR_IO_DEVICE, DOS_DISK_READ_ERROR, DOS_DISK_WRITE_ERROR},
      {ERROR_SECTOR_NOT_FOUND, DOS_DISK_READ_ERROR, DOS_DISK_WRITE_ERROR},
      {ERROR_GEN_FAILURE, DOS_DISK_READ_ERROR, DOS_DISK_WRITE_ERROR},
      {ERROR_READ_FAULT, DOS_DISK_READ_ERROR, DOS_DISK_READ_ERROR},
      {ERROR_WRITE_FAULT, DOS_DISK_WRITE_ERROR, DOS_DISK_WRITE_ERROR},
      {ERROR_DISK_FULL, DOS_DISK_WRITE_ERROR, DOS_DISK_WRITE_ERROR},
      {ERROR_HANDLE_DISK_FULL, DOS_DISK_WRITE_ERROR, DOS_DISK_WRITE_ERROR},
      {ERROR_DISK_QUOTA_EXCEEDED, DOS_DISK_WRITE_ERROR, DOS_DISK_WRITE_ERROR},
      {ERROR_WRITE_PROTECT, DOS_ACCESS_DENIED, DOS_ACCESS_DENIED},
      {ERROR_ACCESS_DENIED, DOS_ACCESS_DENIED, DOS_ACCESS_DENIED},
      {ERROR_SHARING_VIOLATION, DOS_SHARING_VIOLATION, DOS_SHARING_VIOLATION},
      {ERROR_LOCK_VIOLATION, DOS_SHARING_VIOLATION, DOS_SHARING_VIOLATION},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HostErrorToDos(c.error, false), c.reading) << c.error;
    EXPECT_EQ(HostErrorToDos(c.error, true), c.writing) << c.error;
  }
}

}  // namespace
}  // namespace kestrix::host
