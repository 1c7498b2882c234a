/*
 * Runs the string functions over tables of inputs and expected results, chosen around their
 * limits: counts of zero or less, counts past the end, and the 255-character maximum.
 */
#include "toolkit/strings.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace kestrix {
namespace {

// Byte 0 is left out: with it the text would have 256 characters and Upper would cut the last one.
// The comparison uses unsigned values because char may be signed, which would put the bytes from
// 128 up below 'a'.
TEST(UpperTest, CapitalisesOnlyAsciiLettersOnEveryByte) {
  std::string all;
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  const std::string up = Upper(all);
  ASSERT_EQ(up.size(), all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(all[i]);
    unsigned char want = (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
    EXPECT_EQ(static_cast<unsigned char>(up[i]), want) << "byte " << static_cast<int>(c);
  }
}

// Words count from 1, so a start or count of 0 gives empty text. A tab belongs to a word: "a\tb c"
// has two words, not three.
TEST(ExtractWordsTest, StretchFromFirstWordTakenToEndOfLastWordTaken) {
  struct Case {
    int start, count;
    std::string text;
    std::string want;
  };
  const std::vector<Case> cases = {
      {2, 2, "SYSOP John Smith Jr", "John Smith"},
      {2, 2, "SYSOP John", "John"},
      {2, 2, "SYSOP  John   Smith  Jr", "John   Smith"},  // inner blanks as written
      {2, 1, "NODE 1:234/5 ", "1:234/5"},
      {2, 1, "PKTDIR   C:\\DB\\PKT  ", "C:\\DB\\PKT"},
      {2, 1, "NODE 1:234/5;comment", "1:234/5;comment"},  // only blanks separate
      {1, 1, "a\tb c", "a\tb"},
      {2, 1, "a\tb c", "c"},
      {1, 1, "  lead trail", "lead"},
      {3, 5, "a b c d", "c d"},
      {2, 1, "SYSOP", ""},
      {2, 1, "SYSOP   ", ""},
      {1, 1, "", ""},
      {0, 1, "a b", ""},
      {1, 0, "a b", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractWords(c.start, c.count, c.text), c.want)
        << "\"" << c.text << "\" from " << c.start << " count " << c.count;
  }
}

TEST(PadRightTest, RightAlignsOrCutsToExactSize) {
  struct Case {
    std::string text;
    int size;
    char pad;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"5", 2, '0', "05"}, {"7", 2, ' ', " 7"}, {"123", 2, '0', "12"}, {"ab", 2, 'x', "ab"},
      {"", 3, '*', "***"}, {"abc", 0, ' ', ""}, {"a", -1, ' ', ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PadRight(c.text, c.size, c.pad), c.want) << "\"" << c.text << "\" to " << c.size;
  }
  // The size is limited to 255, which leaves 254 pad characters before the one letter.
  EXPECT_EQ(PadRight("a", 300, '.'), std::string(254, '.') + "a");
}

// The last value is 5 * 2^30, more than 32 bits can hold, so it fails if the parameter is ever
// narrowed.
TEST(IntToStrTest, DecimalWithoutPadding) {
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "0"},
      {-1, "-1"},
      {1234567, "1234567"},
      {std::numeric_limits<std::int32_t>::max(), "2147483647"},
      {std::numeric_limits<std::int32_t>::min(), "-2147483648"},
      {5368709120LL, "5368709120"},  // a 5 GiB file transfer
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(Int_to_Str(n), want);
}

// A negative count acts as 0, and one beyond the length returns the whole text from either end.
TEST(FirstLastTest, TakeAtMostNCharactersFromEitherEnd) {
  struct Case {
    int n;
    std::string text;
    std::string first, last;
  };
  const std::vector<Case> cases = {
      {3, "abcdef", "abc", "def"}, {0, "abc", "", ""},  {3, "abc", "abc", "abc"},
      {10, "abc", "abc", "abc"},   {-1, "abc", "", ""}, {2, "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(First(c.n, c.text), c.first) << c.n << " of \"" << c.text << "\"";
    EXPECT_EQ(Last(c.n, c.text), c.last) << c.n << " of \"" << c.text << "\"";
  }
}

}  // namespace
}  // namespace kestrix
