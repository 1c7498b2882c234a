/*
 * Runs the message header functions against real files in a scratch directory. Headers are laid
 * out as raw bytes rather than through MsgRecord, so a wrong field offset there shows up as a
 * mismatch. The tests then compare the decoded fields, the returned status or the file's bytes.
 */
#include "fidonet/message.h"

#include <gtest/gtest.h>

#include "host/disk.h"
#include "host/io_error.h"
#include "support/scratch.h"

namespace kestrix {
namespace {

// A header whose every byte differs, so that any byte moved or lost shows.
std::string Header(std::uint16_t attrib) {
  std::string h(MSGHEADER_SIZE, '\0');
  // 13 is odd, so i * 13 + 1 does not repeat modulo 256 within 190 bytes; the attribute word then
  // replaces the last but three and the one after it, low byte first.
  for (std::size_t i = 0; i < h.size(); ++i) h[i] = static_cast<char>(i * 13 + 1);
  h[186] = static_cast<char>(attrib & 0xFF);
  h[187] = static_cast<char>(attrib >> 8);
  return h;
}

class MessageTest : public ::testing::Test {
 protected:
  MessageTest() : fs(nullptr) {}
  testing::ScratchDir dir;
  host::DiskFileSystem fs;
};

TEST_F(MessageTest, MarkingSentChangesBitThreeAndNothingElse) {
  struct Case {
    std::uint16_t before, after;
  } cases[] = {
      {0x0000, 0x0008},
      {0x0101, 0x0109},
      {0xF400, 0xF408},  // bits 10 and 12 to 15 stay
      {0x0008, 0x0008},  // already sent: the same bytes again
  };
  std::string text(2000, 't');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  for (const Case& c : cases) {
    std::string path = dir.Write("57.MSG", Header(c.before) + text);
    MsgRecord header;
    ASSERT_EQ(ReadHeader(fs, path, &header), HeaderStatus::Ok);
    EXPECT_EQ(header.Word(Attrib), c.before);
    EXPECT_FALSE(header.IsKillSent());
    header.MarkSent();
    WriteHeader(fs, path, header);
    // Comparing the whole file also catches a changed length or damaged text behind the header.
    EXPECT_EQ(dir.Read("57.MSG"), Header(c.after) + text) << std::hex << c.before;
  }
}

TEST_F(MessageTest, FieldsSitWhereTheFormatPutsThem) {
  // The zero fill ends the text fields: Text stops at the first NUL after the copied letters.
  std::string h(MSGHEADER_SIZE, '\0');
  h.replace(0, 10, "Kim Larsen");
  h.replace(72, 4, "Subj");
  h[176] = 2;       // Dest_Zone
  h[186] = '\x80';  // kill-sent
  h[188] = 7;       // NextReply
  std::string path = dir.Write("1.MSG", h);
  MsgRecord header;
  ASSERT_EQ(ReadHeader(fs, path, &header), HeaderStatus::Ok);
  EXPECT_EQ(header.Text(WhoFrom), "Kim Larsen");
  EXPECT_EQ(header.Text(Subj), "Subj");
  EXPECT_EQ(header.Word(Dest_Zone), 2);
  EXPECT_EQ(header.Word(NextReply), 7);
  EXPECT_TRUE(header.IsKillSent());
  EXPECT_TRUE(header.Options().Has(KILL));
  EXPECT_FALSE(header.Options().Has(SENT));
  NetOpt o;
  o.Add(SENT);
  o.Add(UPDATE_REQ);
  // UPDATE_REQ is flag 15, hence 0x8000; it has no MASK_ constant.
  EXPECT_EQ(o.bits, MASK_Sent | 0x8000);
}

TEST_F(MessageTest, HeadersThatCannotBeReadAreNeverTouched) {
  std::string shortFile(100, 'x');
  dir.Write("short.MSG", shortFile);
  // ReadHeader opens for read and write, so a read-only file is refused at the open, before its
  // header is looked at.
  testing::MakeReadOnly(dir.Write("ro.MSG", Header(0)));
  MsgRecord header;
  EXPECT_EQ(ReadHeader(fs, dir / "short.MSG", &header), HeaderStatus::TooShort);
  EXPECT_EQ(ReadHeader(fs, dir / "ro.MSG", &header), HeaderStatus::CannotOpen);
  EXPECT_EQ(ReadHeader(fs, dir / "none.MSG", &header), HeaderStatus::Missing);
  EXPECT_EQ(ReadHeader(fs, dir / "nodir/1.MSG", &header), HeaderStatus::Missing);
  EXPECT_EQ(dir.Read("short.MSG"), shortFile);
}

TEST_F(MessageTest, KillDeletesAndFailsLoudly) {
  std::string path = dir.Write("9.MSG", Header(0x80));
  KillMessage(fs, path);
  EXPECT_FALSE(dir.Exists("9.MSG"));
  // The file is already gone, so the second delete fails and host::Check turns that into an
  // exception.
  EXPECT_THROW(KillMessage(fs, path), host::IoError);
}

}  // namespace
}  // namespace kestrix
