// An FTP server's transfer log is written by another program and read as
// it grows: whatever a line holds, it is read as an entry or refused, and
// an entry is what the line says, and the same whatever blanks stand
// between its words; and what judges an upload's end takes any bytes.
//
// Then the bytes are the log of a feed's uploads, written in two parts with
// a run of the collection after each and a rotation before a third: each
// upload is in exactly one place after every run, whole, and one whose
// latest entry (among the whole lines the run could read) is incomplete is
// never taken. A kept position of any bytes loses and doubles nothing.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "host/io_error.h"
#include "kestrix/batch.h"
#include "kestrix/collect.h"
#include "kestrix/inbounds.h"
#include "kestrix/transfer_log.h"
#include "kestrix/uploads.h"
#include "memory_host.h"

using namespace kestrix;

namespace {

const char* const kNames[] = {"A.TIC", "B.TIC", "X.PKT"};
const char kFeedIn[] = "C:\\FTP\\F1\\IN";

// One run of the collection alone, as a whole run makes it.
void Collect(fuzzing::MemoryHost& m) {
  Run run(m.host);
  Batch batch(run);
  run.batch = &batch;
  run.Collect = true;
  run.DefaultPath = "C:\\DB\\";
  run.LogFName = "C:\\DB\\KESTRIX.LOG";
  run.FTPInPath = "C:\\FTP\\IN";
  run.SettleSeconds = 0;
  run.TransferLogPath = "C:\\LOG\\XFERLOG";
  FeedRecord& feed = run.Feed(1);
  feed.Defined = true;
  feed.FTPZone = 1;
  feed.FTPNet = 234;
  feed.FTPNode = 5;
  feed.FTPInPath = kFeedIn;
  // Each FTPIN held as the run finds it, as a whole run does first.
  HoldInbounds(run);
  try {
    CollectUploads(run);
    batch.Commit();
  } catch (const Termination&) {
    FUZZ_CHECK(false);
  }
}

// What the whole lines of `log` say of the upload `name`: whether its latest
// entry is incomplete, and whether any is.
struct Logged {
  bool latestIncomplete = false;
  bool anyIncomplete = false;
};
Logged LoggedAbout(const std::string& log, const std::string& name) {
  Logged l;
  std::size_t start = 0;
  for (std::size_t nl = log.find('\n'); nl != std::string::npos; nl = log.find('\n', start)) {
    std::string line = log.substr(start, nl - start);
    start = nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto e = ParseTransferLogLine(line);
    if (!e || e->direction != 'i' || !TransferLogNames(e->path, kFeedIn, name)) continue;
    l.latestIncomplete = e->status == 'i';
    l.anyIncomplete = l.anyIncomplete || l.latestIncomplete;
  }
  return l;
}

// Never taken while its latest entry is incomplete; taken when no entry is.
// (Where entries of other spellings disagree, it may wait.)
void CheckJudged(bool taken, const Logged& l) {
  if (l.latestIncomplete) FUZZ_CHECK(!taken);
  if (!l.anyIncomplete) FUZZ_CHECK(taken);
}

std::string Content(const std::string& name) {
  std::string c = "upload " + name;
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".PKT") == 0)
    c = std::string(58, 'h') + c + std::string(2, '\0');
  return c;
}

// Each upload once in the feed's FTPIN or in the inbound; *taken says where.
void CheckOnce(const fuzzing::MemoryFileSystem& fs, std::map<std::string, bool>* taken) {
  std::map<std::string, int> inbound;
  for (const auto& [key, bytes] : fs.Files())
    if (key.rfind("C:\\FTP\\IN\\", 0) == 0) ++inbound[bytes];
  for (const char* name : kNames) {
    const std::string* left = fs.File(std::string(kFeedIn) + "\\" + name);
    const int copies = inbound[Content(name)];
    FUZZ_CHECK(left == nullptr || *left == Content(name));
    FUZZ_CHECK((left != nullptr) + copies == 1);
    (*taken)[name] = copies == 1;
  }
}

void AddUploads(fuzzing::MemoryFileSystem& fs) {
  fs.AddDir("C:\\FTP\\IN");
  fs.AddFile("C:\\DB\\KESTRIX.LOG", "");
  for (const char* name : kNames) fs.AddFile(std::string(kFeedIn) + "\\" + name, Content(name));
}

void CollectAsTheLogGrows(const std::string& bytes) {
  fuzzing::MemoryHost m;
  AddUploads(m.fs);
  const std::string first = bytes.substr(0, bytes.size() / 2);
  std::map<std::string, bool> taken;
  m.fs.AddFile("C:\\LOG\\XFERLOG", first);
  Collect(m);
  CheckOnce(m.fs, &taken);
  for (const char* name : kNames) CheckJudged(taken[name], LoggedAbout(first, name));
  // The rest of the log comes: what waited is judged by all of it.
  m.fs.AddFile("C:\\LOG\\XFERLOG", bytes);
  std::map<std::string, bool> before = taken;
  Collect(m);
  CheckOnce(m.fs, &taken);
  for (const char* name : kNames)
    if (!before[name]) CheckJudged(taken[name], LoggedAbout(bytes, name));
  // Rotated: a new log with nothing about them; the old one is found.
  m.fs.disk.Rename("C:\\LOG\\XFERLOG", "C:\\LOG\\XFERLOG.1");
  m.fs.AddFile("C:\\LOG\\XFERLOG", "");
  Collect(m);
  CheckOnce(m.fs, &taken);
}

// A kept position that is any bytes at all.
void CollectWithAnyKeptPosition(const std::string& bytes) {
  fuzzing::MemoryHost m;
  AddUploads(m.fs);
  m.fs.AddFile("C:\\LOG\\XFERLOG", bytes);
  m.fs.AddFile("C:\\DB\\KESTRIX.XFL", "KESTRIX transfer log 1\n" + bytes);
  std::map<std::string, bool> taken;
  Collect(m);
  CheckOnce(m.fs, &taken);
  Collect(m);
  CheckOnce(m.fs, &taken);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  while (start <= bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    const std::string line = bytes.substr(start, end - start);
    if (auto e = ParseTransferLogLine(line)) {
      FUZZ_CHECK(!e->path.empty());
      // The path as the server resolved it: from the root, no "." or ".."
      // or empty name left, and resolved again the same.
      FUZZ_CHECK(e->path[0] == '/');
      FUZZ_CHECK(ResolvedTransferLogPath(e->path) == e->path);
      FUZZ_CHECK(e->path.find("//") == std::string::npos);
      FUZZ_CHECK(e->path == "/" || e->path.back() != '/');
      FUZZ_CHECK(e->direction == 'i' || e->direction == 'o' || e->direction == 'd');
      FUZZ_CHECK(e->status == 'c' || e->status == 'i');
      FUZZ_CHECK(!e->user.empty());
      FUZZ_CHECK(TransferLogName(e->path).size() <= e->path.size());
      // Tabs for blanks, and a CR LF end, change nothing.
      std::string tabbed = line;
      for (char& c : tabbed)
        if (c == ' ') c = '\t';
      auto again = ParseTransferLogLine(tabbed + "\r\n");
      FUZZ_CHECK(again.has_value() && again->direction == e->direction &&
                 again->status == e->status && again->user == e->user && again->when == e->when);
      FUZZ_CHECK(e->when >= -1);
    }
    start = end + 1;
  }
  // Any bytes, under either kind of name, give an answer without reading
  // past what they are.
  for (const char* name : {"06210413.PKT", "0000FFFC.MO1"}) {
    Wholeness w = UploadWholeness(name, static_cast<std::int64_t>(bytes.size()),
                                  std::string_view(bytes).substr(0, 4), bytes);
    FUZZ_CHECK(w == Wholeness::Whole || w == Wholeness::Cut || w == Wholeness::Unknown);
  }
  CollectAsTheLogGrows(bytes);
  CollectWithAnyKeptPosition(bytes);
  return 0;
}
