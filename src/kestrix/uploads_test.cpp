/*
 * Checks the functions that decide whether an upload may be taken in: by its name, by the bytes at
 * its end and by its line in the transfer log. The tests are mostly tables of cases run through
 * one loop, with the case printed on failure so that the row can be found. Names go straight to
 * the judging functions, and file contents are built in memory, so no disk or server is needed.
 * Dates and logged paths are wrapped in a complete log line first, because the time reader is
 * private to its source and is reached only through ParseTransferLogLine.
 */
#include "kestrix/uploads.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace kestrix {
namespace {

// The two answers come from separate functions, so each row states both. A name can fail both
// tests, as LONGERNAME.PKT does: it is no temporary, but its base has ten characters where eight
// are allowed. A temporary name is never DOS-usable here: a leading dot leaves the base empty, and
// ".part" makes an extension longer than three.
TEST(Uploads, TemporaryAndDosNames) {
  struct Case {
    const char* name;
    bool temporary, dos;
  } cases[] = {
      {"0000FFFC.MO1", false, true},
      {"06210413.PKT", false, true},
      {"nodediff.z51", false, true},
      {"README", false, true},
      {".in.06210413.PKT.", true, false},  // ProFTPD's HiddenStores
      {".06210413.PKT.tmp", true, false},  // this program's own
      {"06210413.PKT.filepart", true, false},
      {"06210413.PKT.PART", true, false},
      {"LONGERNAME.PKT", false, false},
      {"A.ZIPX", false, false},
      {"A B.PKT", false, false},
      {"A.", false, false},
      {"A*.PKT", false, false},
      {"A+B.PKT", false, false},
      {"", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UploadTemporaryName(c.name), c.temporary) << c.name;
    EXPECT_EQ(DosUsableName(c.name), c.dos) << c.name;
  }
}

// The rows also pin the order of the checks: length and characters first, then devices, then the
// E5 mark. So "CON.PKTX" is Unusable and not Device. The literals with E5 before a digit are split
// in two, since a hex escape would otherwise swallow the hex digits that follow it.
TEST(Uploads, DeviceNamesAndDeletedEntriesAreNoNamesOfFiles) {
  struct Case {
    const char* name;
    DosName is;
  } cases[] = {
      // Every device, in any case and with any extension.
      {"CON", DosName::Device},
      {"con", DosName::Device},
      {"NUL", DosName::Device},
      {"nul.pkt", DosName::Device},
      {"AUX.PKT", DosName::Device},
      {"PRN.ZIP", DosName::Device},
      {"COM0", DosName::Device},
      {"COM1.TIC", DosName::Device},
      {"com9.mo1", DosName::Device},
      {"LPT1", DosName::Device},
      {"Lpt9.Z", DosName::Device},
      {"CLOCK$", DosName::Device},
      {"clock$.pkt", DosName::Device},
      {"CONIN$", DosName::Device},
      {"CONOUT$.TXT", DosName::Device},
      {"COM\xFD.PKT", DosName::Device},  // COM with CP437's superscript two, as Windows has it
      // Names that only begin or end as a device's.
      {"CONX.PKT", DosName::Usable},
      {"NULL", DosName::Usable},
      {"AUX1.PKT", DosName::Usable},
      {"COM", DosName::Usable},
      {"COM10", DosName::Usable},
      {"COMA.PKT", DosName::Usable},
      {"LPT", DosName::Usable},
      {"CLOCK", DosName::Usable},
      {"XCON.PKT", DosName::Usable},
      {"PKT.CON", DosName::Usable},
      {"CONIN", DosName::Usable},
      // FAT's mark of a deleted entry, first and elsewhere.
      {"\xE5", DosName::Deleted},
      {"\xE5"
       "0A0B0C.PKT",
       DosName::Deleted},
      {"A\xE5.PKT", DosName::Usable},
      {"ABC.\xE5", DosName::Usable},
      // A name too long or badly made stays that, device or not.
      {"CON.PKTX", DosName::Unusable},
      {"CON.", DosName::Unusable},
      {"\xE5"
       "234567890.PKT",
       DosName::Unusable},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JudgeDosName(c.name), c.is) << c.name;
    // The short form must say no to Device and Deleted as well as to Unusable.
    EXPECT_EQ(DosUsableName(c.name), c.is == DosName::Usable) << c.name;
  }
}

// Builds just enough of a ZIP archive for UploadWholeness: 44 bytes that begin with the local
// header mark, then the 22-byte end record, then the comment. The 40 filler bytes are no real
// entry. A comment must stay within 65,535 bytes, the most its two length bytes can hold.
std::string Zip(const std::string& comment) {
  std::string z = std::string("PK\x03\x04", 4) + std::string(40, 'z');
  std::string end = std::string("PK\x05\x06", 4) + std::string(16, '\0');
  // The length goes low byte first, as Le16 reads it: "a comment" gives 9, then 0.
  end += static_cast<char>(comment.size() & 0xFF);
  end += static_cast<char>(comment.size() >> 8);
  return z + end + comment;
}

TEST(Uploads, WholenessByFormat) {
  // 58 + 7 + 2 = 67 bytes, so dropping one leaves a size above the 60-byte minimum and the case
  // fails on its missing second zero alone.
  const std::string packet = std::string(58, 'h') + "message" + std::string(2, '\0');
  // The plain archive is 66 bytes and the commented one 75. Cutting two bytes from the latter
  // leaves its end record intact at 44, but 44 + 22 + 9 = 75 no longer matches the 73 bytes there,
  // so it counts as cut.
  const std::string zip = Zip(""), commented = Zip("a comment");
  struct Case {
    const char* what;
    const char* name;
    std::string bytes;
    Wholeness whole;
  } cases[] = {
      {"a packet", "06210413.PKT", packet, Wholeness::Whole},
      {"a packet in small letters", "06210413.pkt", packet, Wholeness::Whole},
      {"a packet cut short", "06210413.PKT", packet.substr(0, packet.size() - 1), Wholeness::Cut},
      {"no more than a header", "06210413.PKT", std::string(58, '\0'), Wholeness::Cut},
      {"a header and its end", "06210413.PKT", std::string(60, '\0'), Wholeness::Whole},
      {"a ZIP bundle", "0000FFFC.MO1", zip, Wholeness::Whole},
      {"a ZIP bundle with a comment", "0000FFFC.we9", commented, Wholeness::Whole},
      {"a ZIP bundle cut in its end record", "0000FFFC.MO1", zip.substr(0, zip.size() - 3),
       Wholeness::Cut},
      {"a ZIP bundle cut in its comment", "0000FFFC.MO1", commented.substr(0, commented.size() - 2),
       Wholeness::Cut},
      {"a ZIP bundle without its end", "0000FFFC.MO1", zip.substr(0, 44), Wholeness::Cut},
      {"a bundle of another archiver", "0000FFFC.MO1", "\x1a\x08arc" + std::string(30, 'a'),
       Wholeness::Unknown},
      {"a ZIP that is no bundle", "FILES.ZIP", zip.substr(0, 44), Wholeness::Unknown},
      {"a file of no format", "NODEDIFF.Z51", "anything", Wholeness::Unknown},
  };
  for (const Case& c : cases) {
    const auto size = static_cast<std::int64_t>(c.bytes.size());
    // The whole content serves as the tail, which is right for files smaller than
    // kUploadTailBytes.
    EXPECT_EQ(UploadWholeness(c.name, size, c.bytes.substr(0, 4), c.bytes), c.whole) << c.what;
  }
}

TEST(Uploads, TransferLogLines) {
  // As vsftpd writes them with xferlog_std_format, and one with a blank in
  // its file name.
  const char* upload =
      "Thu Dec 24 17:58:22 2026 1 127.0.0.1 4200 /in/06210413.PKT b _ i r f1 ftp 0 * c";
  auto e = ParseTransferLogLine(upload);
  // Stops the test here when there is no entry, since the lines below dereference it.
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->path, "/in/06210413.PKT");
  EXPECT_EQ(e->direction, 'i');
  EXPECT_EQ(e->status, 'c');
  EXPECT_EQ(e->user, "f1");
  EXPECT_EQ(TransferLogName(e->path), "06210413.PKT");

  // The line has 19 words because of the blank in the name; fields after the name are counted from
  // the end, so they still fall right. The CR and LF must be stripped first.
  auto cut = ParseTransferLogLine(
      "Thu Dec 24 17:58:22 2026 12 10.0.0.2 100 /in/my file.pkt b _ i r f2 ftp 0 * i\r\n");
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->path, "/in/my file.pkt");
  EXPECT_EQ(cut->status, 'i');

  // The lines' times, in their order; a date that cannot be read is none,
  // and the line is still read.
  const char* const inOrder[] = {"Thu Dec 24 17:58:22 2026", "Thu Dec 24 17:58:23 2026",
                                 "Thu Dec 24 17:59:00 2026", "Fri Dec 25 05:02:34 2026",
                                 "Fri Dec 25 05:02:35 2026", "Thu Dec 31 23:59:59 2026",
                                 "Fri Jan  1 00:00:00 2027", "Mon Feb  1 00:00:00 2027"};
  // Starting from -1 makes the first date prove that it was read at all.
  std::int64_t before = -1;
  for (const char* date : inOrder) {
    // The date's five words and these thirteen make 18, the fewest a line may have. The double
    // blank in "Jan  1" adds no word.
    auto dated = ParseTransferLogLine(std::string(date) + " 1 h 42 /in/X b _ i r u ftp 0 * c");
    ASSERT_TRUE(dated.has_value()) << date;
    EXPECT_GT(dated->when, before) << date;
    before = dated->when;
  }
  for (const char* date :
       {"Thu Dex 24 17:58:22 2026", "Thu Dec 32 17:58:22 2026", "Thu Dec 24 17:58 2026",
        "Thu Dec 24 24:00:00 2026", "Thu Dec 24 17:58:22 20x6"}) {
    // The bad dates still have five words each, so the other fields keep their places.
    auto undated = ParseTransferLogLine(std::string(date) + " 1 h 42 /in/X b _ i r u ftp 0 * c");
    ASSERT_TRUE(undated.has_value()) << date;
    EXPECT_EQ(undated->when, -1) << date;
  }

  // Seconds of the calendar: a distance is the same across a month's, a
  // leap day's and a year's end as within a month, and -1 for a day its
  // month has not.
  struct Apart {
    const char* earlier;
    const char* later;
    std::int64_t seconds;
  } const apart[] = {
      {"Thu Jan  1 00:00:00 1970", "Thu Jan  1 00:00:01 1970", 1},
      {"Fri Dec 25 05:02:34 2026", "Fri Dec 25 05:03:34 2026", 60},
      {"Sat Jan 31 23:59:59 2026", "Sun Feb  1 00:00:00 2026", 1},
      {"Thu Apr 30 23:00:00 2026", "Fri May  1 01:00:00 2026", 7200},
      {"Sat Feb 28 12:00:00 2026", "Sun Mar  1 12:00:00 2026", 86400},
      {"Mon Feb 28 12:00:00 2028", "Tue Feb 29 12:00:00 2028", 86400},
      {"Tue Feb 29 23:59:59 2028", "Wed Mar  1 00:00:00 2028", 1},
      {"Thu Dec 31 23:59:59 2026", "Fri Jan  1 00:00:00 2027", 1},
      {"Fri Dec 25 05:02:34 2026", "Mon Jan 25 05:02:34 2027", 31 * 86400},
      {"Thu Jan  1 00:00:00 1970", "Fri Dec 25 05:02:34 2026", 1798174954},
  };
  auto when = [](const std::string& date) {
    auto entry = ParseTransferLogLine(date + " 1 h 42 /in/X b _ i r u ftp 0 * c");
    // -2 marks a refused line, apart from the -1 of a line whose date cannot be read.
    return entry ? entry->when : -2;
  };
  for (const Apart& a : apart)
    EXPECT_EQ(when(a.later) - when(a.earlier), a.seconds) << a.earlier << " to " << a.later;
  // Differences alone would not notice a shifted starting point; this fixes it.
  EXPECT_EQ(when("Thu Jan  1 00:00:00 1970"), 0);
  for (const char* date : {"Sun Feb 29 12:00:00 2026", "Fri Apr 31 12:00:00 2026",
                           "Thu Feb 30 12:00:00 2028", "Wed Feb 29 12:00:00 2100"})
    EXPECT_EQ(when(date), -1) << date;

  // In order: no words, too few words, an unknown direction, a status longer than one letter, a
  // size that is not all digits and an unknown transfer type.
  for (const char* broken :
       {"", "Thu Dec 24 17:58:22 2026", "Thu Dec 24 17:58:22 2026 1 h 42 /in/X b _ x r u ftp 0 * c",
        "Thu Dec 24 17:58:22 2026 1 h 42 /in/X b _ i r u ftp 0 * done",
        "Thu Dec 24 17:58:22 2026 1 h 4x /in/X b _ i r u ftp 0 * c",
        "Thu Dec 24 17:58:22 2026 1 h 42 /in/X q _ i r u ftp 0 * c"})
    EXPECT_FALSE(ParseTransferLogLine(broken).has_value()) << broken;
}

// The server logs the client's argument after its working directory: the
// path is taken as the server resolved it.
TEST(Uploads, TransferLogPathsAreResolvedAsTheServerResolvedThem) {
  // In the last row "a ." is a directory name that ends in a dot, so ".." removes it whole.
  const std::pair<const char*, const char*> paths[] = {
      {"/in/X.TIC", "/in/X.TIC"},
      {"/out/../in/X.TIC", "/in/X.TIC"},  // a login that starts in /out: STOR ../in/X.TIC
      {"/in/./X.TIC", "/in/X.TIC"},
      {"//in//X.TIC", "/in/X.TIC"},
      {"/../../in/X.TIC", "/in/X.TIC"},  // ".." at the root stays there
      {"/out/./../in/sub/../X.TIC", "/in/X.TIC"},
      {"/srv/ftp/f2/in/X.TIC", "/srv/ftp/f2/in/X.TIC"},
      {"in/X.TIC", "/in/X.TIC"},
      {"/in/..", "/"},
      {"/in/.../X.TIC", "/in/.../X.TIC"},  // a name, not a step
      {"/in/a ./../my file.pkt", "/in/my file.pkt"},
  };
  for (const auto& [logged, resolved] : paths) {
    auto e = ParseTransferLogLine("Thu Dec 24 17:58:22 2026 1 h 42 " + std::string(logged) +
                                  " b _ i r u ftp 0 * c");
    ASSERT_TRUE(e.has_value()) << logged;
    EXPECT_EQ(e->path, resolved) << logged;
  }
}

}  // namespace
}  // namespace kestrix
