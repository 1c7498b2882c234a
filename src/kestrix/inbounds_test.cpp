#include "kestrix/inbounds.h"

#include <gtest/gtest.h>

namespace kestrix {
namespace {

DirIdentity Id(std::uint64_t device, std::uint64_t inode, int looked = host::DOS_OK) {
  return DirIdentity{looked, device, inode};
}

// Two directories are one by identity where the host gives both, else by
// their text: Windows' file index of 0 (a redirector that gives none) is no
// identity, and wine's volume serial of 0 is still a serial to compare.
TEST(OneDirectory, ByIdentityWhereTheHostGivesOneElseByText) {
  struct Case {
    const char* a;
    DirIdentity ia;
    const char* b;
    DirIdentity ib;
    bool one;
  };
  const Case cases[] = {
      {"C:\\FTP\\F1\\IN", Id(7, 42), "C:\\FTP\\IN", Id(7, 42), true},   // a link
      {"C:\\FTP\\F1\\IN", Id(7, 42), "C:\\FTP\\IN", Id(7, 43), false},  // two directories
      {"C:\\FTP\\F1\\IN", Id(7, 42), "C:\\FTP\\IN", Id(8, 42), false},  // two volumes
      {"C:\\FTP\\F1\\IN", Id(0, 42), "C:\\FTP\\IN", Id(0, 42), true},   // wine, no serial read
      {"C:\\FTP\\F1\\IN", Id(0, 42), "C:\\FTP\\IN", Id(7, 42), false},  // one serial unread
      {"C:\\FTP\\F1\\IN", Id(7, 0), "C:\\FTP\\IN", Id(7, 0), false},    // no file index
      {"c:\\ftp\\in\\", Id(7, 0), "C:\\FTP\\IN", Id(7, 0), true},       // the text then
      {"C:\\FTP\\IN", Id(0, 0, host::DOS_PATH_NOT_FOUND), "C:\\FTP\\IN", Id(7, 42), true},
      {"C:\\FTP\\F1", Id(7, 42, host::DOS_PATH_NOT_FOUND), "C:\\FTP\\IN", Id(7, 42), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OneDirectory(c.a, c.ia, c.b, c.ib), c.one) << c.a << " / " << c.b;
    EXPECT_EQ(OneDirectory(c.b, c.ib, c.a, c.ia), c.one) << c.b << " / " << c.a;
  }
}

}  // namespace
}  // namespace kestrix
