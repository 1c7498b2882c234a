/*
 * Checks bundle names and their hexadecimal halves against fixed strings, including differences
 * that are negative and wrap.
 */
#include "fidonet/arc_name.h"

#include <gtest/gtest.h>

namespace kestrix {
namespace {

TEST(ArcName, DifferencesWrapAroundInSmallLetters) {
  // In the sixth case nets 0 and 65535 differ by 1 modulo 65536, giving 0001; nodes 0 and 1 give
  // ffff.
  struct Case {
    std::uint16_t myNet, myNode, hisNet, hisNode;
    const char* name;
  } cases[] = {
      {250, 100, 250, 101, "0000ffff"}, {123, 45, 124, 40, "ffff0005"},
      {300, 260, 300, 0, "00000104"},   {100, 0, 3, 7, "0061fff9"},
      {250, 100, 250, 100, "00000000"}, {0, 0, 65535, 1, "0001ffff"},
      {32767, 32767, 0, 0, "7fff7fff"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ArcName({c.myNet, c.myNode, c.hisNet, c.hisNode}), c.name) << c.name;
}

TEST(Hex, FourDigits) {
  EXPECT_EQ(Hex(0), "0000");
  EXPECT_EQ(Hex(0xABCD), "abcd");
  EXPECT_EQ(Hex(0x0F01), "0f01");
}

}  // namespace
}  // namespace kestrix
