/*
 * Checks the CP437 conversions against known UTF-8 bytes and by a round trip through UTF-16.
 */
#include "host/cp437.h"

#include <gtest/gtest.h>

namespace kestrix::host {
namespace {

TEST(Cp437, ShowsTheProgramsOwnCharactersOnAUtf8Terminal) {
  const std::pair<std::string, std::string> cases[] = {
      {"KESTRIX", "KESTRIX"},
      {"v0.94\xE1", "v0.94\xC3\x9F"},            // the beta sign, ß
      {"\xC4\xC4", "\xE2\x94\x80\xE2\x94\x80"},  // the log's rule, ─
      {" \x10 ", " \xE2\x96\xBA "},              // the arrow separator, ►
      {"\x81\x94", "\xC3\xBC\xC3\xB6"},          // ü ö
      {"\xFF", "\xC2\xA0"},
  };
  for (const auto& [cp437, utf8] : cases) EXPECT_EQ(Cp437ToUtf8(cp437), utf8);
}

TEST(Cp437, EveryByteSurvivesTheWayThereAndBack) {
  std::string all;
  // An int counter, since an unsigned char would never reach 256; byte 0 is not covered.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(Utf16ToCp437(Cp437ToUtf16(all)), all);
  // U+1F600 takes two UTF-16 units, a surrogate pair, yet must give one "?", not two.
  EXPECT_EQ(Utf16ToCp437(u"\u4E2D\U0001F600x"), "??x");
}

}  // namespace
}  // namespace kestrix::host
