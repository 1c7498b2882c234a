/*
 * Checks PlainFileName with names it must accept, names it must refuse, and each forbidden
 * character set inside an otherwise good name.
 */
#include "kestrix/feed.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrix {
namespace {

TEST(PlainFileName, NamesOneFileInItsDirectoryAndNowhereElse) {
  // "..A.ZIP" passes because only the whole names "." and ".." are refused, and bytes from 0x80 up
  // pass because they are compared unsigned.
  const char* plain[] = {"A.ZIP", "NODEDIFF.Z51", "0000FFFC.PKT", "A",       "..A.ZIP",
                         "a.zip", "A-B_C.TXT",    "!#$%&'()@^`",  "{~}.ZIP", "\x80\xE1.TXT"};
  const char* refused[] = {"",        ".",         "..",      "..\\A.ZIP", "C:\\DB\\A.ZIP",
                           "C:A.ZIP", "SUB/A.ZIP", "\\A.ZIP", "*.*",       "NL?.ZIP",
                           "*",       "A*.ZIP"};
  for (const char* name : plain) EXPECT_TRUE(PlainFileName(name)) << name;
  for (const char* name : refused) EXPECT_FALSE(PlainFileName(name)) << name;
}

TEST(PlainFileName, RefusesEveryCharacterThatDosDoesNotAllowInAName) {
  // DOS keeps these for paths, wildcards, devices and its command line.
  for (char c : std::string("\"*+,/:;<=>?[\\]|"))
    EXPECT_FALSE(PlainFileName(std::string("A") + c + "B.ZIP")) << c;
  for (int c = 1; c < 0x20; ++c)
    EXPECT_FALSE(PlainFileName(std::string("A") + static_cast<char>(c) + "B.ZIP")) << c;
  // The length keeps the NUL and what follows it; without it the string would be just "A", a good
  // name.
  EXPECT_FALSE(PlainFileName(std::string("A\0B.ZIP", 7)));
}

}  // namespace
}  // namespace kestrix
