/*
 * Pins down the edge behaviour of the text and number helpers, mostly with tables of input and
 * expected result. Each loop passes the failing input along with its check, so a broken row can be
 * told from its neighbours. The last test covers the 255-character limit that several helpers
 * share.
 */
#include "misc/misc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrix {
namespace {

// For a rejected text, value holds the 0 that StrToNum falls back to; ParseNum's own output is not
// compared then.
struct NumCase {
  std::string text;
  bool isNumber;
  std::int16_t value;
};

TEST(StrToNumTest, ReadsNumbersAndRejectsEverythingElse) {
  // The sign is applied before the range check, which is why "-$8000" passes as -32768 while
  // "$8000" fails. The twenty nines are held at 65536 while being read, so they end as out of
  // range rather than overflowing.
  const std::vector<NumCase> cases = {
      {"42", true, 42},
      {" 42", true, 42},
      {"   42", true, 42},
      {"42 ", false, 0},
      {"4 2", false, 0},
      {"\t42", false, 0},  // only a real blank is skipped
      {"-5", true, -5},
      {"+7", true, 7},
      {"-0", true, 0},
      {"--5", false, 0},
      {"- 5", false, 0},
      {"$1F", true, 31},
      {"$1f", true, 31},
      {"-$10", true, -16},
      {"$", false, 0},
      {"$G", false, 0},
      {"$ 1", false, 0},
      {"1A", false, 0},
      {"", false, 0},
      {"   ", false, 0},
      {"-", false, 0},
      {"+", false, 0},
      {"0000000000000042", true, 42},
      {"32767", true, 32767},
      {"-32768", true, -32768},
      {"32768", false, 0},
      {"-32769", false, 0},
      {"40000", false, 0},
      {"99999999999999999999", false, 0},
      {"$7FFF", true, 32767},
      {"$8000", false, 0},
      {"-$8000", true, -32768},
  };
  for (const NumCase& c : cases) {
    SCOPED_TRACE("text \"" + c.text + "\"");
    // No row expects 1234, so a ParseNum that returned true without storing a number would be
    // caught.
    std::int16_t value = 1234;
    EXPECT_EQ(ParseNum(c.text, &value), c.isNumber);
    if (c.isNumber) {
      EXPECT_EQ(value, c.value);
    }
    EXPECT_EQ(StrToNum(c.text), c.value);
  }
}

TEST(IntStrTest, PadsWithZerosAndKeepsTenCharacters) {
  struct Case {
    std::int16_t n;
    int width;
    std::string want;
  };
  // A negative width counts as 0. With width 12 the 1 sits behind eleven zeros, so keeping ten
  // characters loses the digit itself.
  const std::vector<Case> cases = {
      {7, 2, "07"},          {123, 2, "123"},
      {0, 2, "00"},          {5, 0, "5"},
      {5, -3, "5"},          {-5, 3, "0-5"},  // the padding is zeros even in front of the sign
      {-32768, 0, "-32768"}, {32767, 10, "0000032767"},
      {1, 12, "0000000000"},  // cut to the first ten characters
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IntStr(c.n, c.width), c.want) << c.n << " width " << c.width;
  }
}

TEST(TrimTest, RemovesOnlyBlanksAtBothEnds) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  x ", "x"},  {"   ", ""},        {"", ""},
      {"a b", "a b"}, {"\tx\t", "\tx\t"}, {" C:\\FTP\\ ", "C:\\FTP\\"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Trim(in), want) << "\"" << in << "\"";
}

TEST(CheckNumTest, DigitsOnlyAndNotEmpty) {
  // CheckNum is stricter than ParseNum: " 12", "-1" and "$1F" are numbers there but fail here.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", false},    {"0012", true}, {"12a", false}, {" 12", false},
      {"12 ", false}, {"-1", false},  {"$1F", false}, {"9", true},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CheckNum(in), want) << "\"" << in << "\"";
}

TEST(UpCaseStrTest, ChangesOnlyAsciiLetters) {
  // The bytes just outside a..z, and CP437 accented letters, stay.
  EXPECT_EQ(UpCaseStr("abc XYZ 1:2/3"), "ABC XYZ 1:2/3");
  EXPECT_EQ(UpCaseStr("`az{"), "`AZ{");
  EXPECT_EQ(UpCaseStr("\x81\x84\x94\xA4"), "\x81\x84\x94\xA4");
  EXPECT_EQ(UpCaseStr(""), "");
}

TEST(TrimPathTest, RemovesOneTrailingBackslash) {
  // A lone backslash becomes empty text, and a trailing "/" is left alone.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\FTP\\\\", "C:\\FTP\\"},
      {"C:\\FTP\\", "C:\\FTP"},
      {"C:\\FTP", "C:\\FTP"},
      {"/srv/ftp/", "/srv/ftp/"},
      {"\\", ""},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(TrimPath(in), want) << "\"" << in << "\"";
}

TEST(WordStrTest, BlankOrSemicolonEndsAWordButOnlyABlankSeparates) {
  struct Case {
    std::string text;
    int n;
    std::string want;
  };
  // In "a;;b" the first ";" closes "a" and is used up with it; the second then opens word 2,
  // giving ";b".
  const std::vector<Case> cases = {
      {"T N 12 1:2/3", 3, "12"},
      {"T N 12 1:2/3", 4, "1:2/3"},
      {"T N 12 1:2/3", 5, ""},
      {"a;b c", 1, "a"},
      {"a;b c", 2, "b"},
      {"a;b c", 3, "c"},
      {"a ;b", 2, ";b"},  // a ";" between words begins one
      {"a;;b", 2, ";b"},
      {";x y", 1, ";x"},
      {"  lead  trail  ", 1, "lead"},
      {"  lead  trail  ", 2, "trail"},
      {"  lead  trail  ", 3, ""},
      {"x\ty z", 1, "x\ty"},
      {"a b", 0, ""},
      {"", 1, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WordStr(c.text, c.n), c.want) << "\"" << c.text << "\" word " << c.n;
  }
}

TEST(TextLimitTest, ResultsAreCutAt255Characters) {
  const std::string longText(300, 'a');
  EXPECT_EQ(UpCaseStr(longText), std::string(255, 'A'));
  // The blanks must go before the cut; cutting first would leave only 254 letters after the
  // leading blank.
  EXPECT_EQ(Trim(" " + longText + " "), std::string(255, 'a'));
  // The limit applies to the word, not to the text searched: cutting the input first would leave
  // 253 letters after "x ".
  EXPECT_EQ(WordStr("x " + longText, 2).size(), 255u);
}

}  // namespace
}  // namespace kestrix
