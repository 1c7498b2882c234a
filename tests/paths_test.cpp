// A path in a message is written in the style the configuration wrote its
// directory in, one separator throughout, so that it can be pasted into a
// shell or a DOS prompt: not "C:/DB\0000fffc.INF".
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "kestrix/run.h"
#include "support/harness.h"

namespace kestrix {
namespace {

// Every "C:..." path in the text that mixes the two separators.
std::string MixedPaths(const std::string& text) {
  std::string mixed;
  const std::regex path(R"(C:[^\s,!]*)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), path); it != std::sregex_iterator();
       ++it) {
    const std::string p = it->str();
    if (p.find('/') != std::string::npos && p.find('\\') != std::string::npos) mixed += p + " ";
  }
  return mixed;
}

TEST(MessagePaths, APathKeepsTheSeparatorItsDirectoryWasConfiguredWith) {
  for (const char* s : {"\\", "/"}) {
    const std::string sep = s;
    SCOPED_TRACE("separator " + sep);
    auto dos = [&](const std::string& path) {
      std::string out = path;
      for (char& c : out)
        if (c == '|') c = sep[0];
      return out;
    };
    testing::RunHarness h;
    for (const char* d : {"c/netmail", "c/pkt", "c/queue", "c/ftp/in", "c/ftp/out1"})
      h.dir.MakeDir(d);
    h.dir.Write("c/db/KESTRIX.CFG",
                dos("SYSOP Kim Larsen\r\nNODE 1:234/1.0\r\nLOGFILE C:|DB|KESTRIX.LOG\r\n"
                    "NETDIR C:|NETMAIL\r\nPKTDIR C:|PKT\r\nQUEDIR C:|QUEUE\r\nFTPIN C:|FTP|IN\r\n"
                    "BEGIN\r\nFTPFEED 1:234/5.0\r\nFTPOUT C:|FTP|OUT1\r\nEND\r\n"));
    h.dir.Write("c/queue/N-00106I.005", "bundle");
    // A history that cannot be read: its warnings name it.
    h.dir.MakeDir("c/db/0000fffc.INF");
    h.clock.step = 7;
    h.clock.now.weekday = 1;  // Monday: the bundle is .Mo1

    EXPECT_EQ(h.Run({dos("-PC:|DB")}), 1) << h.console.text;
    const std::string& shown = h.console.text;
    const std::string log = h.dir.Read("c/db/KESTRIX.LOG");
    for (const std::string& line :
         {dos("Warning: Unable to open C:|DB|0000fffc.INF!"),
          dos("Warning: Unable to rewrite C:|DB|0000fffc.INF!"),
          dos("Outbound XMail : Moved N-00106I.005 \x10 C:|FTP|OUT1|0000fffc.Mo1, 6b")}) {
      EXPECT_NE(shown.find(line + "\n"), std::string::npos) << line << "\n" << shown;
      EXPECT_NE(log.find(line + "\r\n"), std::string::npos) << line << "\n" << log;
    }
    EXPECT_EQ(MixedPaths(shown), "") << shown;
    EXPECT_EQ(MixedPaths(log), "") << log;
    EXPECT_EQ(h.dir.Read("c/ftp/out1/0000fffc.Mo1"), "bundle") << "the same file as ever";
  }
}

}  // namespace
}  // namespace kestrix
