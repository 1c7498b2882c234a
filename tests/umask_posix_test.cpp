// A whole run under a cautious umask: the copies in a feed's FTPOUT must be
// readable by the feed's FTP login, which reads them through the group the
// shipped set-up gives each outbound (setgid), or its fetch fails after the
// item has left D'Bridge's queue.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "kestrix/run.h"
#include "support/tree.h"

namespace kestrix {
namespace {

// Sets the umask for a scope and gives the old one back.
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t old_;
};

TEST(Umask, CopiesInASetgidOutboundAreReadByItsGroupWhateverTheUmask) {
  host::NativeDiskOptions unnamed, named;
  named.fdLinks = "/nonexistent-proc/self/fd/";  // no file is made without a name
  named.descriptorLinks = false;
  struct Staging {
    const char* what;
    host::NativeDiskOptions options;
  } stagings[] = {{"files made without a name", unnamed}, {"named temporaries", named}};
  struct Case {
    const char* what;
    mode_t umask;
    mode_t outbound;
    mode_t copy;  // the permission bits of every copy in the outbound
  } cases[] = {
      {"umask 077, setgid outbound", 077, 02750, 0640},
      {"umask 077, outbound without setgid", 077, 0750, 0600},
      {"umask 077, setgid outbound its group cannot read", 077, 02710, 0600},
      {"umask 022, setgid outbound", 022, 02750, 0644},
      {"umask 027, setgid outbound", 027, 02750, 0640},
  };
  for (const Staging& s : stagings) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(s.what) + ", " + c.what);
      testing::Tree tree(host::MakeNativeDisk(s.options));
      tree.Config();
      tree.h.dir.Write("c/queue/N-00106I.005", "bundle");
      tree.h.dir.Write("c/pkt/N-00106I.005", "packet");
      tree.h.dir.Write("c/pkt/Q-00106I.005", "N M P10 1:234/1.0 1:234/5.0\r\n");
      tree.h.dir.Write("c/netmail/10.MSG", std::string(200, 'm'));
      const std::filesystem::path out = tree.h.dir / "c/ftp/out1";
      ASSERT_EQ(::chmod(out.c_str(), c.outbound), 0);

      // On the file system itself: the harness's fault layer makes no files
      // without a name.
      host::Host on{tree.h.disk, tree.h.console, tree.h.clock, tree.h.programPath};
      {
        Umask mask(c.umask);
        EXPECT_EQ(RunKestrix({}, on), 0) << tree.h.console.text;
      }
      int copies = 0;
      for (const auto& entry : std::filesystem::directory_iterator(out)) {
        struct stat st;
        ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
        std::ostringstream mode;
        mode << std::oct << (st.st_mode & 07777);
        std::ostringstream want;
        want << std::oct << c.copy;
        EXPECT_EQ(mode.str(), want.str()) << entry.path().filename();
        ++copies;
      }
      EXPECT_EQ(copies, 2) << "the bundle and the packet";
    }
  }
}

}  // namespace
}  // namespace kestrix
