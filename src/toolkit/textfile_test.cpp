/*
 * Checks TextReader on real scratch files: how it splits, cuts and ends lines, what the raw text
 * keeps, and how failures to open and to read are told.
 */
#include "toolkit/textfile.h"

#include <gtest/gtest.h>

#include <vector>

#include "host/disk.h"
#include "host/io_error.h"
#include "support/fakes.h"
#include "support/scratch.h"

namespace kestrix {
namespace {

// Writes the bytes to a file and reads them back as lines, without the line ends.
std::vector<std::string> Lines(std::string_view bytes) {
  testing::ScratchDir dir;
  std::string path = dir.Write("t.txt", bytes);
  host::DiskFileSystem fs(nullptr);
  TextReader reader(fs, path);
  EXPECT_EQ(reader.Open(), 0);
  std::vector<std::string> lines;
  std::string line;
  while (reader.ReadLine(&line)) lines.push_back(line);
  reader.Close();
  return lines;
}

using L = std::vector<std::string>;

// Some literals are broken after \x1A because a hex escape takes in the hex digits that follow,
// such as the "c" or "a" here. The text with a zero byte is given its length, since it would
// otherwise end at that byte.
TEST(TextReader, SplitsLinesTheDosWay) {
  struct Case {
    std::string bytes;
    L lines;
  } cases[] = {
      {"", {}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r\nb", {"a", "b"}},
      {"a\nb\n", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\r\n\r\nb\r\n", {"a", "", "b"}},
      {"a\r\nb\r\n\x1A", {"a", "b"}},
      {"a\r\nb\x1A"
       "c\r\nd\r\n",
       {"a", "b"}},
      {"\x1A"
       "a\r\n",
       {}},
      {std::string("x\0y\r\n", 5), {std::string("x\0y", 3)}},
  };
  for (const Case& c : cases) EXPECT_EQ(Lines(c.bytes), c.lines) << c.bytes;
}

// The 10000-character line spans three fills of the 4096-byte buffer, and the skipping must carry
// on across them to reach "z".
TEST(TextReader, LongLinesAreCutAt255AndTheRestSkipped) {
  std::string longLine = std::string(255, 'a') + "OVERFLOW";
  EXPECT_EQ(Lines(longLine + "\r\nnext\r\n"), (L{std::string(255, 'a'), "next"}));
  // Lines longer than the reader's buffer too.
  EXPECT_EQ(Lines(std::string(10000, 'b') + "\r\nz"), (L{std::string(255, 'b'), "z"}));
}

// The four lines end in CR LF, LF, CR and nothing, and the second is longer than a cut line.
// Joined together they must equal the bytes before the 0x1A.
TEST(TextReader, RawLinesKeepEveryByte) {
  testing::ScratchDir dir;
  std::string bytes = "a\r\n" + std::string(300, 'b') + "\nc\rd";
  std::string path = dir.Write("t.txt", bytes +
                                            "\x1A"
                                            "after the mark");
  host::DiskFileSystem fs(nullptr);
  TextReader reader(fs, path);
  ASSERT_EQ(reader.Open(), 0);
  std::string line, raw, all;
  while (reader.ReadLine(&line, &raw)) all += raw;
  EXPECT_EQ(all, bytes);
}

// Opening reads nothing, so the armed read fault surfaces only in the first ReadLine, as an
// exception and not as an end of file.
TEST(TextReader, MissingFileAndReadFailure) {
  testing::ScratchDir dir;
  host::DiskFileSystem disk(nullptr);
  TextReader missing(disk, dir / "none.txt");
  EXPECT_EQ(missing.Open(), host::DOS_FILE_NOT_FOUND);

  std::string path = dir.Write("t.txt", "line\r\n");
  testing::FaultFileSystem fs(disk);
  fs.Arm(testing::FaultFileSystem::Failing(testing::FsOp::Read, 1, host::DOS_DISK_READ_ERROR));
  TextReader reader(fs, path);
  ASSERT_EQ(reader.Open(), 0);
  std::string line;
  try {
    reader.ReadLine(&line);
    ADD_FAILURE() << "no error";
  } catch (const host::IoError& e) {
    EXPECT_EQ(e.code, 100);
    EXPECT_EQ(e.place, "read " + path);
  }
}

}  // namespace
}  // namespace kestrix
