#include "kestrix/journal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrix {
namespace {

using Kind = JournalEntry::Kind;

std::vector<JournalEntry> Sample() {
  const FileStamp stamp{1234, -5, 2049, 77}, copy{300, 9, 2049, 78};
  const std::string pkt = "C:\\PKT\\N-00106I.005", aside = "C:\\PKT\\.N-00106I.005.del";
  return {
      // A packet taken aside, its copy published, its messages marked.
      {Kind::TakeAside, pkt, aside, stamp, {}, {}, {}},
      {Kind::Publish, "C:\\FTP\\OUT\\22030727.PKT", "C:\\FTP\\OUT\\.22030727.PKT.tmp", copy, {0},
       pkt, stamp},
      {Kind::TakeAsideQueue, "C:\\PKT\\Q-00106I.005", "C:\\PKT\\.Q-00106I.005.del", stamp, {1}, {},
       {}},
      {Kind::Replace, "C:\\DB\\0000FFFC.INF", "C:\\DB\\.0000FFFC.INF.tmp", std::nullopt, {}, {}, {}},
      {Kind::MarkSent, "C:\\NETMAIL\\10.MSG", "", FileStamp{190, 1, 2, 3}, {1}, {}, {}},
      {Kind::Kill, "C:\\NETMAIL\\11.MSG", "", FileStamp{0, 0, 0, 0}, {}, {}, {}},
      // Names a path may hold that the format must carry: blanks, "%", a
      // lone "-", CP437 letters, a name that ends in blanks.
      {Kind::PublishOver, "/srv/fido/My Out/x%41.pkt", "-", copy, {}, "C:\\FILES\\x 1.zip", copy},
      {Kind::Rewrite, "C:\\D\x81RER\\-", "C:\\D\x81RER\\.-.tmp", FileStamp{0, 0, 0, 0}, {2}, {}, {}},
      {Kind::Publish, "C:\\OUT\\A ", "C:\\OUT\\.A .tmp", copy, {}, "C:\\IN\\A ", stamp},
      // The files taken aside go last, once their copies are out.
      {Kind::Remove, pkt, aside, stamp, {0, 1}, {}, {}},
      {Kind::Remove, "C:\\PKT\\Q-00106I.005", "C:\\PKT\\.Q-00106I.005.del", stamp, {2, 7}, {}, {}},
  };
}

TEST(Journal, WhatIsWrittenIsReadBack) {
  for (const std::vector<JournalEntry>& entries : {Sample(), std::vector<JournalEntry>{}}) {
    const std::string bytes = EncodeJournal(entries);
    auto back = DecodeJournal(bytes);
    ASSERT_TRUE(back.has_value()) << bytes;
    EXPECT_EQ(*back, entries);
  }
}

TEST(Journal, TheFileIsPlainTextOfOneEntryALine) {
  std::vector<JournalEntry> two = {Sample()[6], Sample()[0]};
  const std::string bytes = EncodeJournal(two);
  EXPECT_EQ(bytes.substr(0, bytes.rfind("END ")),
            "KESTRIX JOURNAL 3\r\n"
            "O /srv/fido/My%20Out/x%2541.pkt %2D 300,9,2049,78 - C:\\FILES\\x%201.zip "
            "300,9,2049,78\r\n"
            "A C:\\PKT\\N-00106I.005 C:\\PKT\\.N-00106I.005.del 1234,-5,2049,77 - - -\r\n");
  EXPECT_EQ(bytes.substr(bytes.rfind("END ")).substr(0, 6), "END 2 ");
}

// Whatever a stop or a damaged disk makes of the file, it is either the
// journal that was written or no journal at all: never fewer entries, never
// other ones.
TEST(Journal, ACutOrDamagedJournalIsNoJournal) {
  const std::string whole = EncodeJournal(Sample());
  for (std::size_t n = 0; n < whole.size(); ++n)
    EXPECT_FALSE(DecodeJournal(whole.substr(0, n)).has_value()) << "cut at " << n;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    std::string bad = whole;
    bad[i] = static_cast<char>(bad[i] ^ 0x01);
    EXPECT_FALSE(DecodeJournal(bad).has_value()) << "byte " << i << " changed";
  }
  EXPECT_FALSE(DecodeJournal(whole + "P X Y -\r\n").has_value()) << "a line after the end";
  std::string other = whole;
  other.replace(0, 17, "KESTRIX JOURNAL 1");
  EXPECT_FALSE(DecodeJournal(other).has_value()) << "another version";
}

// A journal that is no journal still tells where its take-asides may
// stand, from each of its lines that is whole, so that they go back.
TEST(Journal, AJournalThatCannotBeReadStillNamesThePlacesOfItsTakeAsides) {
  std::vector<JournalEntry> entries = Sample();
  entries.insert(entries.begin() + 1,
                 {Kind::TakeAside, "C:\\FILES\\AREAFIX.PKT", "C:\\FILES\\.AREAFIX.PKT.del",
                  FileStamp{9, 1, 2, 3}, {}, {}, {}});
  const std::string whole = EncodeJournal(entries);
  const std::vector<std::string> all = {"C:\\PKT", "C:\\FILES"};
  EXPECT_EQ(AsideDirectoriesOf(whole), all);
  const std::size_t files = whole.find("A C:\\FILES");
  ASSERT_NE(files, std::string::npos) << whole;
  // Cut in the line of the second place: the first is still named.
  EXPECT_EQ(AsideDirectoriesOf(whole.substr(0, files + 12)), std::vector<std::string>{"C:\\PKT"});
  std::string flipped = whole;
  flipped[whole.size() - 3] = static_cast<char>(flipped[whole.size() - 3] ^ 0x01);
  EXPECT_FALSE(DecodeJournal(flipped).has_value());
  EXPECT_EQ(AsideDirectoriesOf(flipped), all);
}

TEST(Journal, EntriesWithoutTheFieldsTheirKindNeedsAreRefused) {
  struct Case {
    const char* line;
  } cases[] = {
      {"P C:\\OUT\\X - 1,2,3,4 -"},  // a publication names the temporary it comes from
      {"P C:\\OUT\\X T - -"},        // and the copy's stamp
      {"D C:\\PKT\\X - - -"},        // a removal says which file it removes
      {"S C:\\M\\1.MSG T 1,2,3,4 -"},
      {"D - - 1,2,3,4 -"},    // every entry names a path
      {"D C:\\X - 1,2,3 -"},  // a stamp has four numbers
      {"D C:\\X - 1,2,3,4,5 -"},
      {"D C:\\X - 1,2,x,4 -"},
      {"D C:\\X - 1,2,3,4 - more"},  // five fields, no more
      {"D C:\\X - 1,2,3,4"},         // and no fewer
      {"Z C:\\X - - -"},             // no such kind
      {"D C:\\X%4 - 1,2,3,4 -"},     // a broken escape
      {"D C:\\X%4g - 1,2,3,4 -"},
      {"D C:\\X - 1,2,3,4 0"},  // it waits only for publications before it
      {"D C:\\X - 1,2,3,4 x"},
  };
  for (const Case& c : cases) {
    std::string body = std::string("KESTRIX JOURNAL 2\r\n") + c.line + "\r\n";
    std::string bytes = body + "END 1 ";
    // A correct count and checksum: only the entry itself is at fault.
    const std::uint32_t crc = Crc32(body);
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(crc));
    bytes += std::string(hex) + "\r\n";
    EXPECT_FALSE(DecodeJournal(bytes).has_value()) << c.line;
  }
}

TEST(Journal, Crc32IsTheZipOne) {
  EXPECT_EQ(Crc32(""), 0u);
  EXPECT_EQ(Crc32("123456789"), 0xCBF43926u);
}

}  // namespace
}  // namespace kestrix
