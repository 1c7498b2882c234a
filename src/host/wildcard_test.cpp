/*
 * Checks wildcard matching, path splitting and wildcard detection against fixed inputs; the table
 * loops use EXPECT, so a failing row is reported and the later rows still run.
 */
#include "host/wildcard.h"

#include <gtest/gtest.h>

namespace kestrix::host {
namespace {

struct MatchCase {
  const char* pattern;
  const char* name;
  bool match;
};

TEST(DosMatch, MatchesLikeDos) {
  // In "?-00106I.005" the "?" takes one character, so with "NN-00106I.005" the second N meets the
  // "-" and the match fails. "*" has no extension part, so it takes "FOO" but not "FOO.TXT".
  const MatchCase cases[] = {
      {"*.MSG", "57.MSG", true},
      {"*.MSG", "57.msg", true},
      {"*.MSG", "57.MSGX", false},
      {"*.MSG", "57", false},
      {"*.MSG", "READ.MSG", true},
      {"*.*", "ANYTHING", true},
      {"*.*", "A.B", true},
      {"?-00106I.005", "N-00106I.005", true},
      {"?-00106I.005", "q-00106i.005", true},
      {"?-00106I.005", "NN-00106I.005", false},
      {"?-00106I.005", "N-00106I.006", false},
      {"?-POINT.007", "C-POINT.007", true},
      {"Q-00106I.005", "Q-00106I.005", true},
      {"Q-00106I.005", "Q-00106I.0055", false},
      // A trailing ? may match nothing, as in DOS.
      {"AB??.T?", "AB.T", true},
      {"AB??.T?", "ABCDE.T", false},
      {"0000FFFF.MO?", "0000ffff.Mo1", true},
      {"*", "FOO", true},
      {"*", "FOO.TXT", false},
  };
  for (const MatchCase& c : cases)
    EXPECT_EQ(DosMatch(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}

TEST(DosDirectoryEnd, SplitsAfterTheLastSeparatorOrTheDrive) {
  // Each number is the offset just past the separator, with an escaped backslash counted once:
  // "C:\\DB\\NETMAIL\\" is 2+1+2+1+7+1 = 14.
  const std::pair<const char*, std::size_t> cases[] = {
      {"C:\\DB\\NETMAIL\\*.MSG", 14},
      {"C:*.MSG", 2},
      {"*.MSG", 0},
      {"/srv/fido/x", 10},
      {"C:\\QUEUE\\", 9},
      {"", 0},
      {"DB\\Q-1.A", 3},
  };
  for (const auto& [path, end] : cases) EXPECT_EQ(DosDirectoryEnd(path), end) << path;
}

TEST(DosMatch, WildcardsAreSeen) {
  EXPECT_TRUE(HasWildcards("*.MSG"));
  EXPECT_TRUE(HasWildcards("?-1"));
  // A drive colon, backslashes and a full stop are not wildcards.
  EXPECT_FALSE(HasWildcards("C:\\DB\\57.MSG"));
}

}  // namespace
}  // namespace kestrix::host
