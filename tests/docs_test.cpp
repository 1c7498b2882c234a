// The documents say what the program does: the configuration snippets of
// the README and of docs/ are read by ReadConfig and must end as the text
// claims, and the references leave out no keyword, errorlevel, linked file
// or linked section.
//
// A snippet is a ```cfg block with a line right above it of the form
//   <!-- config test: [after the sample,] ok | errorlevel N [, feeds N] [, sysop "NAME"] -->
// "after the sample" reads examples/sample/KESTRIX.CFG followed by the snippet.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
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
  std::string where;  // the document and the line of the fence
  std::string text;
  bool afterSample = false;
  int errorlevel = -1;  // -1: read without an error
  std::optional<int> feeds;
  std::optional<std::string> sysop;
};

std::vector<Snippet> ConfigSnippets(const std::string& doc) {
  const std::vector<std::string> readme = Lines(ReadSourceFile(doc));
  const std::regex note(R"(<!-- config test: (.*) -->)");
  std::vector<Snippet> out;
  for (std::size_t i = 0; i < readme.size(); ++i) {
    if (readme[i] != "```cfg") continue;
    Snippet s;
    s.where = doc + ":" + std::to_string(i + 1);
    std::smatch m;
    if (i == 0 || !std::regex_match(readme[i - 1], m, note)) {
      ADD_FAILURE() << s.where << ": a cfg block without a config test line";
      continue;
    }
    std::string claim = m[1];
    s.afterSample = claim.find("after the sample") != std::string::npos;
    if (std::regex_search(claim, m, std::regex(R"(errorlevel (\d+))")))
      s.errorlevel = std::stoi(m[1]);
    if (std::regex_search(claim, m, std::regex(R"(feeds (\d+))"))) s.feeds = std::stoi(m[1]);
    if (std::regex_search(claim, m, std::regex(R"|(sysop "([^"]*)")|"))) s.sysop = m[1];
    if (s.errorlevel < 0 && claim.find("ok") == std::string::npos && !s.afterSample) {
      ADD_FAILURE() << s.where << ": say ok or errorlevel N: " << claim;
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

// The README and every page under docs/, the README first.
std::vector<std::string> Documents() {
  std::vector<std::string> docs;
  for (const auto& e : stdfs::directory_iterator(kSource / "docs"))
    if (e.path().extension() == ".md") docs.push_back("docs/" + e.path().filename().string());
  std::sort(docs.begin(), docs.end());
  docs.insert(docs.begin(), "README.md");
  return docs;
}

TEST(Docs, ConfigurationSnippetsDoWhatTheDocumentsSay) {
  const std::string sample = ReadSourceFile("examples/sample/KESTRIX.CFG");
  // The sample itself: the demo's configuration, commented line by line.
  Outcome base = Read(sample);
  EXPECT_EQ(base.errorlevel, -1) << base.console;
  EXPECT_EQ(base.feeds, 2);
  EXPECT_EQ(base.sysop, "Kim Larsen");

  std::vector<Snippet> snippets;
  for (const std::string& doc : Documents()) {
    std::vector<Snippet> found = ConfigSnippets(doc);
    snippets.insert(snippets.end(), found.begin(), found.end());
  }
  ASSERT_FALSE(snippets.empty()) << "no document has a ```cfg block";
  for (const Snippet& s : snippets) {
    Outcome o = Read(s.afterSample ? sample + s.text : s.text);
    std::string where = s.where + "\n" + o.console;
    EXPECT_EQ(o.errorlevel, s.errorlevel) << where;
    EXPECT_EQ(o.feeds, s.feeds.value_or(o.feeds)) << where;
    EXPECT_EQ(o.sysop, s.sysop.value_or(o.sysop)) << where;
  }
}

std::set<std::string> Matches(const std::string& text, const std::regex& re) {
  std::set<std::string> out;
  for (auto m = std::sregex_iterator(text.begin(), text.end(), re); m != std::sregex_iterator();
       ++m)
    out.insert((*m)[1].str());
  return out;
}

// The keywords ReadConfig looks for, read from its source, so that a new
// keyword nobody documented fails here.
std::set<std::string> ConfigKeywords() {
  return Matches(ReadSourceFile("src/kestrix/config.cpp"),
                 std::regex(R"re((?:Has\(line, |first == )"([A-Z_]+)")re"));
}

// Every errorlevel the program ends a run with by number: Terminate(N),
// StopRun(..., N), and the ones FinalErrorlevel picks from.
std::set<int> ProgramErrorlevels() {
  std::set<int> levels;
  const std::regex ends(R"((?:Terminate\(|StopRun\([^;]*?,\s*)(\d+)\);)");
  for (const auto& e : stdfs::recursive_directory_iterator(kSource / "src")) {
    const std::string name = e.path().filename().string();
    if (e.path().extension() != ".cpp" || name.ends_with("_test.cpp")) continue;
    const std::string file = stdfs::relative(e.path(), kSource).generic_string();
    const std::string code = ReadSourceFile(file);
    for (const std::string& n : Matches(code, ends)) levels.insert(std::stoi(n));
    if (std::size_t at = code.find("int FinalErrorlevel("); at != std::string::npos) {
      const std::string body = code.substr(at, code.find("\n}", at) - at);
      for (const std::string& n : Matches(body, std::regex(R"(\b(\d+)\b)")))
        levels.insert(std::stoi(n));
    }
  }
  return levels;
}

TEST(Docs, ReferencesNameEveryKeywordAndErrorlevel) {
  const std::set<std::string> keywords = ConfigKeywords();
  const std::set<int> levels = ProgramErrorlevels();
  // The reading of the source must not lose what is known to be there.
  for (const char* k : {"SYSOP", "NODE", "ADDRESS", "FTPIN", "FTPOUT", "SEND_IMM", "MAXUPLOAD",
                        "FTPLOGIN"})
    EXPECT_TRUE(keywords.contains(k)) << "config.cpp no longer reads as expected: " << k;
  for (int l : {0, 1, 2, 245, 251, 252, 253, 254, 255})
    EXPECT_TRUE(levels.contains(l)) << "the sources no longer read as expected: " << l;

  const std::string config = ReadSourceFile("docs/CONFIGURATION.md");
  const std::string table = ReadSourceFile("docs/ERRORLEVELS.md");
  const std::string man = ReadSourceFile("man/kestrix.1");
  for (const std::string& k : keywords) {
    EXPECT_TRUE(std::regex_search(config, std::regex("\n\\| (`[A-Z_]+` or )?`" + k + "`")))
        << "docs/CONFIGURATION.md's keyword table has no row for " << k;
    EXPECT_TRUE(std::regex_search(man, std::regex("\\b" + k + "\\b")))
        << "the manual page does not name " << k;
  }
  for (int l : levels) {
    const std::string n = std::to_string(l);
    EXPECT_TRUE(std::regex_search(table, std::regex("\n\\| " + n + " \\|")))
        << "docs/ERRORLEVELS.md's table has no row for " << l;
    EXPECT_NE(man.find("\n.B " + n + "\n"), std::string::npos)
        << "the manual page's exit status has no entry for " << l;
  }
  // And no row for an errorlevel the program has lost.
  for (const std::string& n : Matches(table, std::regex(R"(\n\| (\d+) \|)")))
    EXPECT_TRUE(levels.contains(std::stoi(n))) << "docs/ERRORLEVELS.md has a row for " << n
                                               << ", which no run ends with";

  std::smatch row;
  ASSERT_TRUE(std::regex_search(table, row, std::regex("\n\\| ([0-9, ]+) \\| A runtime error")));
  const std::string runtimeRow = row[1];
  std::smatch manRow;
  ASSERT_TRUE(std::regex_search(man, manRow, std::regex(R"(\n\.BR ([0-9 ",]+)\nA runtime error)")));
  const std::string manRuntime = manRow[1];
  for (const char* r : {"3", "4", "5", "32", "100", "101", "250"}) {
    const std::regex number(std::string("\\b") + r + "\\b");
    EXPECT_TRUE(std::regex_search(runtimeRow, number)) << "the runtime-error row lacks " << r;
    EXPECT_TRUE(std::regex_search(manRuntime, number))
        << "the manual page's runtime-error entry lacks " << r;
  }
  EXPECT_NE(table.find("203 means memory ran out"), std::string::npos);
  EXPECT_NE(ReadSourceFile("README.md").find("Another KESTRIX run is active; nothing done."),
            std::string::npos);
}

// GitHub's anchor of a heading: lower case, blanks to '-', punctuation
// dropped; bytes beyond ASCII kept.
std::string Anchor(const std::string& heading) {
  std::string out;
  for (unsigned char c : heading) {
    if (std::isalnum(c) || c == '_' || c == '-' || c >= 0x80)
      out += static_cast<char>(std::tolower(c));
    else if (c == ' ')
      out += '-';
  }
  return out;
}

std::set<std::string> Anchors(const std::string& doc) {
  std::set<std::string> out;
  bool fence = false;
  for (const std::string& line : Lines(ReadSourceFile(doc))) {
    if (line.starts_with("```")) fence = !fence;
    std::smatch m;
    if (fence || !std::regex_match(line, m, std::regex("#+ (.*)"))) continue;
    std::string a = Anchor(m[1]);
    for (int n = 1; out.contains(a); ++n) a = Anchor(m[1]) + "-" + std::to_string(n);
    out.insert(a);
  }
  return out;
}

TEST(Docs, LinksLeadToFilesAndSections) {
  const std::regex link(R"(\]\(([^)#:\s]*)(#[^)\s]*)?\))");
  for (const std::string& doc : Documents()) {
    const std::string text = ReadSourceFile(doc);
    const stdfs::path base = (kSource / doc).parent_path();
    for (auto it = std::sregex_iterator(text.begin(), text.end(), link);
         it != std::sregex_iterator(); ++it) {
      const std::string target = (*it)[1], anchor = (*it)[2];
      const stdfs::path file = target.empty() ? kSource / doc : base / target;
      if (!stdfs::exists(file)) {
        ADD_FAILURE() << doc << " links to a missing " << target;
        continue;
      }
      if (anchor.empty() || file.extension() != ".md") continue;
      const std::string named = stdfs::relative(file, kSource).generic_string();
      EXPECT_TRUE(Anchors(named).contains(anchor.substr(1)))
          << doc << " links to " << target << anchor << ", a section " << named << " lacks";
    }
  }
}

// A reader starts at the README: every page under docs/ is linked from it,
// and every page the manual names is there.
TEST(Docs, TheReadmeAndTheManualLeadToEveryPage) {
  const std::string readme = ReadSourceFile("README.md");
  for (const std::string& doc : Documents()) {
    if (doc == "README.md") continue;
    EXPECT_NE(readme.find("](" + doc), std::string::npos) << "the README does not link " << doc;
  }
  const std::string man = ReadSourceFile("man/kestrix.1");
  const std::set<std::string> named = Matches(man, std::regex(R"(\n\.I ([A-Z\\-]+)\.md)"));
  EXPECT_FALSE(named.empty()) << "the manual page names no page under docs/";
  for (std::string page : named) {
    std::erase(page, '\\');
    EXPECT_TRUE(stdfs::exists(kSource / "docs" / (page + ".md"))) << "the manual names " << page;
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
