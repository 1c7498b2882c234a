#include "fidonet/address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "misc/misc.h"

namespace kestrix {
namespace {

struct AddressCase {
  std::string text;
  std::string zone, net, node, point;
  // The numbers the configuration reader makes of the parts.
  std::int16_t zoneNum, netNum, nodeNum, pointNum;
};

TEST(AddressTextTest, CutsAtTheFirstOfEachSeparator) {
  const std::vector<AddressCase> cases = {
      {"2:250/100.7", "2", "250", "100", "7", 2, 250, 100, 7},
      // No "." at all: the point text is the whole address, which reads as 0.
      {"1:234/5", "1", "234", "5", "1:234/5", 1, 234, 5, 0},
      {"1:234/5.", "1", "234", "5", "", 1, 234, 5, 0},
      {"1:234/x.3", "1", "234", "x", "3", 1, 234, 0, 3},
      {":234/5.0", "", "234", "5", "0", 0, 234, 5, 0},
      {"2:250/100.7.9", "2", "250", "100", "7.9", 2, 250, 100, 0},
      {"1:234/5 ", "1", "234", "5 ", "1:234/5 ", 1, 234, 0, 0},
      {"1:-1/5.0", "1", "-1", "5", "0", 1, -1, 5, 0},
      // A missing ":" leaves no zone; a missing "/" leaves no net.
      {"234/5.1", "", "234", "5", "1", 0, 234, 5, 1},
      {"1:234", "1", "", "1:234", "1:234", 1, 0, 0, 0},
      {"", "", "", "", "", 0, 0, 0, 0},
  };
  for (const AddressCase& c : cases) {
    SCOPED_TRACE("address \"" + c.text + "\"");
    EXPECT_EQ(GetZone(c.text), c.zone);
    EXPECT_EQ(GetNet(c.text), c.net);
    EXPECT_EQ(GetNode(c.text), c.node);
    EXPECT_EQ(GetPoint(c.text), c.point);
    EXPECT_EQ(StrToNum(GetZone(c.text)), c.zoneNum);
    EXPECT_EQ(StrToNum(GetNet(c.text)), c.netNum);
    EXPECT_EQ(StrToNum(GetNode(c.text)), c.nodeNum);
    EXPECT_EQ(StrToNum(GetPoint(c.text)), c.pointNum);
  }
}

TEST(AddressTextTest, WritesThePointAlways) {
  EXPECT_EQ(AddressText(1, 234, 5, 0), "1:234/5.0");
  EXPECT_EQ(AddressText(2, 250, 100, 7), "2:250/100.7");
  EXPECT_EQ(AddressText(65535, 0, 32767, 1), "65535:0/32767.1");
}

}  // namespace
}  // namespace kestrix
