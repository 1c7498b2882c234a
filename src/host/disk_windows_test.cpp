#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/disk.h"
#include "support/scratch.h"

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

}  // namespace
}  // namespace kestrix::host
