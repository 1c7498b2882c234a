// A whole run where files made without a name cannot be named afterwards:
// a container or chroot without /proc, run by a user without the privilege
// to name a file by its descriptor. The copies take named temporary files
// there, and the run exports as it does where /proc is mounted.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>

#include "kestrix/run.h"
#include "support/tree.h"

namespace kestrix {
namespace {

// A bundle and a packet with its message, queued for the one feed.
void OneOfEach(testing::Tree& tree) {
  tree.Config();
  tree.h.dir.Write("c/db/0000fffc.INF", "");
  tree.h.dir.Write("c/queue/N-00106I.005", "bundle");
  tree.h.dir.Write("c/pkt/N-00106I.005", "packet");
  tree.h.dir.Write("c/pkt/Q-00106I.005", "N M P10 1:234/1.0 1:234/5.0\r\n");
  tree.h.dir.Write("c/netmail/10.MSG", std::string(200, 'm'));
}

TEST(NoProc, ARunExportsWhetherOrNotUnnamedFilesCanBeNamed) {
  host::NativeDiskOptions mounted, missing;
  missing.fdLinks = "/nonexistent-proc/self/fd/";
  missing.descriptorLinks = false;
  struct Case {
    const char* what;
    host::NativeDiskOptions options;
  } cases[] = {{"/proc mounted", mounted}, {"no /proc and no privilege", missing}};
  std::string exported;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::Tree tree(host::MakeNativeDisk(c.options));
    OneOfEach(tree);

    // On the file system itself: the harness's fault layer makes no files
    // without a name, and would hide the difference.
    host::Host on{tree.h.disk, tree.h.console, tree.h.clock, tree.h.programPath};
    EXPECT_EQ(RunKestrix({}, on), 0) << tree.h.console.text;

    EXPECT_EQ(tree.h.console.text.find("Runtime error"), std::string::npos) << tree.h.console.text;
    // The bundle and the packet, under their outbound names, and no
    // temporary file beside them.
    const std::string out = tree.h.dir.List("c/ftp/out1");
    EXPECT_EQ(std::count(out.begin(), out.end(), ' '), 1) << out;
    EXPECT_EQ(out.find(".tmp"), std::string::npos) << out;
    if (!exported.empty()) {
      EXPECT_EQ(out, exported) << "the same names in both";
    }
    exported = out;
    EXPECT_FALSE(tree.h.dir.Exists("c/pkt/N-00106I.005")) << "the packet went out";
    EXPECT_FALSE(tree.h.dir.Exists("c/queue/N-00106I.005")) << "the bundle went out";
  }
}

// A feed may write into its FTPOUT: where copies take named temporaries, it
// can put a link of its own at a temporary's name, which is known ahead
// (".NAME.tmp"), at any moment of a run. The copy never writes through it.
TEST(NoProc, ALinkAFeedPutsAtATemporarysNameIsNotWrittenThrough) {
  testing::Tree tree;
  OneOfEach(tree);
  tree.h.dir.Write("c/victim", "the sysop's own");
  tree.h.fs.refuseUnnamed = true;
  int planted = 0;
  tree.h.fs.before = [&](testing::FsOp op, const std::string& path) {
    if (op != testing::FsOp::Open || path.size() < 4 ||
        path.compare(path.size() - 4, 4, ".tmp") != 0)
      return;
    const std::string name = path.substr(path.rfind('\\') + 1);
    std::error_code ec;
    std::filesystem::create_symlink(tree.h.dir / "c/victim", tree.h.dir / ("c/ftp/out1/" + name),
                                    ec);
    if (!ec) ++planted;
  };
  tree.h.Run({});
  ASSERT_GT(planted, 0) << "no named temporary was made";
  EXPECT_EQ(tree.h.dir.Read("c/victim"), "the sysop's own") << tree.h.console.text;
  for (const auto& entry : std::filesystem::directory_iterator(tree.h.dir / "c/ftp/out1"))
    EXPECT_FALSE(entry.is_symlink() && entry.path().filename().string()[0] != '.')
        << entry.path() << " published as a link";
}
}  // namespace
}  // namespace kestrix
