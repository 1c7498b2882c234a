// A whole run where files made without a name cannot be named afterwards:
// a container or chroot without /proc, run by a user without the privilege
// to name a file by its descriptor. The copies take named temporary files
// there, and the run exports as it does where /proc is mounted.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "kestrix/run.h"
#include "support/tree.h"

namespace kestrix {
namespace {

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
    tree.Config();
    tree.h.dir.Write("c/db/0000fffc.INF", "");
    tree.h.dir.Write("c/queue/N-00106I.005", "bundle");
    tree.h.dir.Write("c/pkt/N-00106I.005", "packet");
    tree.h.dir.Write("c/pkt/Q-00106I.005", "N M P10 1:234/1.0 1:234/5.0\r\n");
    tree.h.dir.Write("c/netmail/10.MSG", std::string(200, 'm'));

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

}  // namespace
}  // namespace kestrix
