// A general queue file of any content: nothing is written outside the feed's
// outbound directory, the queue directory and the log; a source goes only
// once its copy is there; and the file left behind holds nothing that was
// not in it before.
#include <cstddef>
#include <cstdint>

#include "host/io_error.h"
#include "kestrix/xmail.h"
#include "memory_host.h"

using namespace kestrix;

namespace {

bool StartsWith(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

// True when every byte of `part` stands in `whole`, in the same order.
bool Subsequence(const std::string& part, const std::string& whole) {
  std::size_t at = 0;
  for (char c : whole)
    if (at < part.size() && part[at] == c) ++at;
  return at == part.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::MemoryHost m;
  fuzzing::MemoryFileSystem& fs = m.fs;
  const std::string queue(reinterpret_cast<const char*>(data), size);
  fs.AddDir("C:\\FTP\\OUT");
  fs.AddFile("C:\\QUEUE\\Q-00106I.005", queue);
  fs.AddFile("C:\\FILES\\AREAFIX.PKT", "areafix request");
  fs.AddFile("C:\\FILES\\AREAFIX2.PKT", "second areafix request");
  fs.AddFile("C:\\FILES\\NODEDIFF.Z51", "file transfer");
  fs.AddFile("C:\\DB\\KESTRIX.LOG", "");
  const auto before = fs.Files();

  Run run(m.host);
  run.DefaultPath = "C:\\DB\\";
  run.LogFName = "C:\\DB\\KESTRIX.LOG";
  run.QuePath = "C:\\QUEUE";
  run.TestMode = size > 0 && data[size - 1] == 'T';
  FeedRecord feed;
  feed.Defined = true;
  feed.Send_Crash = size > 0 && (data[0] & 1);
  feed.Send_IMM = size > 0 && (data[0] & 2);
  feed.FTPOutPath = "C:\\FTP\\OUT";
  feed.FTPFName = "00106I.005";
  try {
    ExportGeneralQueue(run, feed, "Q-00106I.005");
  } catch (const Termination& t) {
    FUZZ_CHECK(t.errorlevel == 251);
  } catch (const host::IoError&) {
  }

  const auto after = fs.Files();
  for (const auto& [key, bytes] : after) {
    auto old = before.find(key);
    if (old != before.end() && old->second == bytes) continue;
    if (StartsWith(key, "C:\\FTP\\OUT\\") || key == "C:\\DB\\KESTRIX.LOG") continue;
    FUZZ_CHECK(key == "C:\\QUEUE\\Q-00106I.005" && !run.TestMode);
    FUZZ_CHECK(bytes.size() < queue.size() && Subsequence(bytes, queue));
  }
  for (const auto& [key, bytes] : before) {
    if (after.count(key)) continue;
    FUZZ_CHECK(!run.TestMode);
    // The queue file is rewritten; the log grows while the run goes on.
    if (key == "C:\\QUEUE\\Q-00106I.005" || key == "C:\\DB\\KESTRIX.LOG") continue;
    // A source goes (an "R" line's) only once its copy was whole in the
    // outbound directory.
    bool copied = false;
    for (const auto& [out, b] : fs.Published())
      copied = copied || (StartsWith(out, "C:\\FTP\\OUT\\") && b == bytes);
    FUZZ_CHECK(copied);
  }
  // Nothing in the outbound directory is replaced: an item whose name a
  // file the feed has not fetched holds waits for it.
  for (const std::string& name : fs.Replaced()) FUZZ_CHECK(!StartsWith(name, "C:\\FTP\\OUT\\"));
  return 0;
}
