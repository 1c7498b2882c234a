// The documents say what the program does: the README's configuration
// snippets are read by ReadConfig and must end as the README claims, and the
// references leave out no keyword, errorlevel or linked file.
//
// A snippet is a ```cfg block with a line right above it of the form
//   <!-- config test: [after the sample,] ok | errorlevel N [, feeds N] [, sysop "NAME"] -->
// "after the sample" reads examples/sample/KESTRIX.CFG followed by the snippet.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kestrix/config.h"
#include "kestrix/version.h"
#include "support/harness.h"

namespace kestrix {
namespace {

namespace stdfs = std::filesystem;

const stdfs::path kSource = stdfs::path(__FILE__).parent_path().parent_path();

std::string ReadSourceFile(const std::string& relative) {
  std::ifstream in(kSource / relative, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << (kSource / relative);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

struct Snippet {
  int line = 0;  // of the fence in README.md
  std::string text;
  bool afterSample = false;
  int errorlevel = -1;  // -1: read without an error
  std::optional<int> feeds;
  std::optional<std::string> sysop;
};

std::vector<Snippet> ConfigSnippets(const std::vector<std::string>& readme) {
  const std::regex note(R"(<!-- config test: (.*) -->)");
  std::vector<Snippet> out;
  for (std::size_t i = 0; i < readme.size(); ++i) {
    if (readme[i] != "```cfg") continue;
    Snippet s;
    s.line = static_cast<int>(i) + 1;
    std::smatch m;
    if (i == 0 || !std::regex_match(readme[i - 1], m, note)) {
      ADD_FAILURE() << "README.md:" << s.line << ": a cfg block without a config test line";
      continue;
    }
    std::string claim = m[1];
    s.afterSample = claim.find("after the sample") != std::string::npos;
    if (std::regex_search(claim, m, std::regex(R"(errorlevel (\d+))")))
      s.errorlevel = std::stoi(m[1]);
    if (std::regex_search(claim, m, std::regex(R"(feeds (\d+))"))) s.feeds = std::stoi(m[1]);
    if (std::regex_search(claim, m, std::regex(R"|(sysop "([^"]*)")|"))) s.sysop = m[1];
    if (s.errorlevel < 0 && claim.find("ok") == std::string::npos && !s.afterSample) {
      ADD_FAILURE() << "README.md:" << s.line << ": say ok or errorlevel N: " << claim;
    }
    for (++i; i < readme.size() && readme[i] != "```"; ++i) s.text += readme[i] + "\r\n";
    out.push_back(s);
  }
  return out;
}

struct Outcome {
  int errorlevel = -1;
  int feeds = 0;
  std::string sysop;
  std::string console;
};

Outcome Read(const std::string& config) {
  testing::RunHarness h;
  h.dir.Write("c/db/KESTRIX.CFG", config);
  host::Host host{h.fs, h.console, h.clock, h.programPath};
  Run run(host);
  run.DefaultPath = "C:\\DB\\";
  run.ConfigFName = "KESTRIX.CFG";
  Outcome o;
  try {
    ReadConfig(run);
  } catch (const Termination& t) {
    o.errorlevel = t.errorlevel;
  }
  o.feeds = FeedCount(run);
  o.sysop = run.SysopName;
  o.console = h.console.text;
  return o;
}

TEST(Docs, ReadmeConfigurationSnippetsDoWhatTheReadmeSays) {
  const std::string sample = ReadSourceFile("examples/sample/KESTRIX.CFG");
  // The sample itself: the demo's configuration, commented line by line.
  Outcome base = Read(sample);
  EXPECT_EQ(base.errorlevel, -1) << base.console;
  EXPECT_EQ(base.feeds, 2);
  EXPECT_EQ(base.sysop, "Kim Larsen");

  std::vector<Snippet> snippets = ConfigSnippets(Lines(ReadSourceFile("README.md")));
  ASSERT_FALSE(snippets.empty()) << "README.md has no ```cfg block";
  for (const Snippet& s : snippets) {
    Outcome o = Read(s.afterSample ? sample + s.text : s.text);
    std::string where = "README.md:" + std::to_string(s.line) + "\n" + o.console;
    EXPECT_EQ(o.errorlevel, s.errorlevel) << where;
    EXPECT_EQ(o.feeds, s.feeds.value_or(o.feeds)) << where;
    EXPECT_EQ(o.sysop, s.sysop.value_or(o.sysop)) << where;
  }
}

TEST(Docs, ReferencesNameEveryKeywordAndErrorlevel) {
  const char* keywords[] = {"SYSOP",      "NODE",     "ADDRESS", "LOGFILE", "NETDIR", "PKTDIR",
                            "QUEDIR",     "FTPIN",    "BEGIN",   "FTPFEED", "FTPOUT", "END",
                            "SEND_CRASH", "SEND_IMM", "SETTLE",  "XFERLOG", "STALE",
                            "MAXUPLOAD"};
  const char* levels[] = {"0", "1", "2", "245", "251", "252", "253", "254", "255"};
  const char* runtime[] = {"2", "3", "4", "5", "100", "101"};
  const std::string readme = ReadSourceFile("README.md");
  const std::string man = ReadSourceFile("man/kestrix.1");
  for (const char* k : keywords) {
    EXPECT_TRUE(std::regex_search(readme, std::regex("\n\\| `" + std::string(k) + "`")) ||
                std::string(k) == "ADDRESS")
        << "the README's keyword table has no row for " << k;
    EXPECT_NE(readme.find("`" + std::string(k) + "`"), std::string::npos) << k;
    EXPECT_TRUE(std::regex_search(man, std::regex("\\b" + std::string(k) + "\\b")))
        << "the manual page does not name " << k;
  }
  for (const char* l : levels) {
    EXPECT_TRUE(std::regex_search(readme, std::regex("\n\\| " + std::string(l) + " \\|")))
        << "the README's errorlevel table has no row for " << l;
    EXPECT_NE(man.find("\n.B " + std::string(l) + "\n"), std::string::npos)
        << "the manual page's exit status has no entry for " << l;
  }
  std::smatch row;
  ASSERT_TRUE(std::regex_search(readme, row, std::regex("\n\\| ([0-9, ]+) \\| A runtime error")));
  for (const char* r : runtime) {
    EXPECT_TRUE(std::regex_search(std::string(row[1]), std::regex("\\b" + std::string(r) + "\\b")))
        << "the runtime-error row lacks " << r;
  }
  EXPECT_NE(readme.find("Another KESTRIX run is active; nothing done."), std::string::npos);
}

TEST(Docs, RelativeLinksInTheReadmeLeadToFiles) {
  for (const char* doc : {"README.md", "docs/BUILDING.md"}) {
    const std::string text = ReadSourceFile(doc);
    const stdfs::path base = (kSource / doc).parent_path();
    const std::regex link(R"(\]\(([^)#:\s]+)(#[^)]*)?\))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), link);
         it != std::sregex_iterator(); ++it) {
      stdfs::path target = base / std::string((*it)[1]);
      EXPECT_TRUE(stdfs::exists(target)) << doc << " links to a missing " << (*it)[1];
    }
  }
}

// The version is set once, in CMakeLists.txt; the documents that name it
// (the package names, the manual's title line) must follow it.
TEST(Docs, EveryVersionNamedIsTheProjectVersion) {
  const std::string version(VersionNumber);
  const std::regex named(R"((kestrix[_-]|KESTRIX )([0-9]+\.[0-9]+[0-9.]*))");
  int seen = 0;
  for (const char* file : {"README.md", "docs/BUILDING.md", "man/kestrix.1"}) {
    const std::string text = ReadSourceFile(file);
    for (auto m = std::sregex_iterator(text.begin(), text.end(), named);
         m != std::sregex_iterator(); ++m, ++seen)
      EXPECT_EQ((*m)[2].str(), version) << file << ": " << (*m)[0].str();
  }
  EXPECT_GT(seen, 0) << "no document names the version any more";
}

}  // namespace
}  // namespace kestrix
