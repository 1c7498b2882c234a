/*
 * Checks the base-36 digits by themselves, then whole queue names in both the normal and the point
 * form. The expected names are written out in full, so a change in digit order, padding or
 * separators shows.
 */
#include "fidonet/queue_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrix {
namespace {

TEST(Base36Test, ThreeDigitsWithLeadingZeros) {
  // 32767 is 25 * 1296 + 10 * 36 + 7, so PA7. For 65535 the top digit is 50, which wraps to 14, so
  // EKF.
  const std::vector<std::pair<std::uint16_t, std::string>> cases = {
      {0, "000"},
      {35, "00Z"},
      {36, "010"},
      {1295, "0ZZ"},
      {1296, "100"},
      {32767, "PA7"},
      {46655, "ZZZ"},
      // Past three digits the top digit wraps: -1 stored unsigned is 65535.
      {46656, "000"},
      {65535, "EKF"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(base36(n), want) << n;
}

TEST(QNameTest, NormalFormOrPointFormByOwnPoint) {
  struct Case {
    char kind;
    std::uint16_t zone, net, node, point, ownPoint;
    std::string want;
  };
  // Net 234 is 6 * 36 + 18, written 06I. With ownPoint 7 the same address shrinks to its point, 12
  // giving 00C.
  const std::vector<Case> cases = {
      {'T', 1, 234, 5, 0, 0, "T-00106I.005"},
      {'T', 2, 250, 100, 3, 0, "T-00206Y.02S"},
      // A feed's point plays no part in the normal form.
      {'T', 2, 250, 100, 0, 0, "T-00206Y.02S"},
      {'T', 1, 1295, 1296, 0, 0, "T-0010ZZ.100"},
      {'T', 1, 234, 5, 0, 7, "T-POINT.000"},
      {'T', 1, 234, 5, 12, 7, "T-POINT.00C"},
      {'Q', 1, 234, 5, 0, 0, "Q-00106I.005"},
      {'N', 9, 9, 9, 35, 1, "N-POINT.00Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QName(c.kind, c.zone, c.net, c.node, c.point, c.ownPoint), c.want)
        << c.kind << " " << c.zone << ":" << c.net << "/" << c.node << "." << c.point << " own "
        << c.ownPoint;
  }
}

}  // namespace
}  // namespace kestrix
