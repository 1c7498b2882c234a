// Packet export over any packet queue file: whatever its lines say, nothing
// is written outside the feed's outbound directory and the log, only stored
// messages of the netmail directory change, and they change by their sent
// bit or go; the queue file keeps nothing that was not in it, and every line
// of a flavour the feed does not take; test mode changes nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <set>

#include "host/io_error.h"
#include "kestrix/packets.h"
#include "memory_host.h"
#include "misc/misc.h"

using namespace kestrix;

namespace {

std::string Message(int n, std::uint16_t attrib) {
  std::string m(190 + 10 * n, static_cast<char>('A' + n));
  m[186] = static_cast<char>(attrib & 0xFF);
  m[187] = static_cast<char>(attrib >> 8);
  return m;
}

bool StartsWith(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

// A line as the program reads it, and its bytes as they stand in the file.
struct TextLine {
  std::string text, raw;
};

// The lines of a DOS text file as the program reads them: CR LF, CR or LF
// ends a line, 0x1A ends the file, a line is cut at 255 characters.
std::vector<TextLine> TextLines(const std::string& bytes) {
  std::vector<TextLine> lines;
  TextLine line;
  bool open = false;
  for (std::size_t i = 0; i < bytes.size() && bytes[i] != '\x1A'; ++i) {
    char c = bytes[i];
    line.raw.push_back(c);
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') line.raw.push_back(bytes[++i]);
      lines.push_back(line);
      line = TextLine{};
      open = false;
    } else {
      if (line.text.size() < 255) line.text.push_back(c);
      open = true;
    }
  }
  if (open) lines.push_back(line);
  return lines;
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
  fs.AddDir("C:\\FTP\\OUT");
  const std::string queue(reinterpret_cast<const char*>(data), size);
  const std::string queueKey = fuzzing::MemoryFileSystem::Key("C:\\PKT\\Q-00106I.005");
  fs.AddFile("C:\\PKT\\Q-00106I.005", queue);
  fs.AddFile("C:\\PKT\\N-00106I.005", "normal packet");
  fs.AddFile("C:\\PKT\\C-00106I.005", "crash packet");
  // No I packet: D'Bridge's queue may name one that is not there.
  fs.AddFile("C:\\FILES\\A.ZIP", "an attached file");
  fs.AddFile("C:\\NETMAIL\\1.MSG", Message(1, 0x0001));
  fs.AddFile("C:\\NETMAIL\\2.MSG", Message(2, 0x0080));
  fs.AddFile("C:\\NETMAIL\\3.MSG", Message(3, 0xFF77));
  fs.AddFile("C:\\NETMAIL\\4.MSG", "short");
  fs.AddFile("C:\\DB\\KESTRIX.LOG", "");
  const auto before = fs.Files();

  Run run(m.host);
  run.DefaultPath = "C:\\DB\\";
  run.LogFName = "C:\\DB\\KESTRIX.LOG";
  run.NetPath = "C:\\NETMAIL";
  run.PacketPath = "C:\\PKT";
  run.QuePath = "C:\\QUEUE";
  run.TestMode = size > 0 && data[size - 1] == 'T';
  FeedRecord& feed = run.Feed(1);
  feed.Defined = true;
  feed.Send_Crash = size > 0 && (data[0] & 1);
  feed.Send_IMM = size > 0 && (data[0] & 2);
  feed.FTPOutPath = "C:\\FTP\\OUT";
  feed.FTPFName = "00106I.005";
  try {
    CheckPackets(run);
  } catch (const Termination& t) {
    FUZZ_CHECK(t.errorlevel == 252 || t.errorlevel == 253);
  } catch (const host::IoError&) {
  }

  const auto after = fs.Files();
  for (const auto& [key, bytes] : after) {
    auto old = before.find(key);
    if (old != before.end() && old->second == bytes) continue;
    if (StartsWith(key, "C:\\FTP\\OUT\\") || key == "C:\\DB\\KESTRIX.LOG") continue;
    FUZZ_CHECK(old != before.end());  // no file made anywhere else
    FUZZ_CHECK(!run.TestMode);
    if (key == queueKey) {
      // Rewritten: only its own lines, fewer of them.
      FUZZ_CHECK(bytes.size() < queue.size() && Subsequence(bytes, queue));
      continue;
    }
    FUZZ_CHECK(StartsWith(key, "C:\\NETMAIL\\"));
    std::string marked = old->second;
    FUZZ_CHECK(marked.size() >= 190);
    marked[186] = static_cast<char>(marked[186] | 0x08);
    FUZZ_CHECK(bytes == marked);
  }
  // A message may change only on a line of a flavour whose packet went out.
  std::set<std::string> carried;
  const std::string* left = fs.File("C:\\PKT\\Q-00106I.005");
  for (const auto& [line, raw] : TextLines(queue)) {
    // A line of a flavour the feed does not take stays for D'Bridge, whole.
    bool taken = !line.empty() && (line[0] == 'N' || (line[0] == 'C' && feed.Send_Crash) ||
                                   (line[0] == 'I' && feed.Send_IMM));
    if (!taken && line.find_first_not_of(' ') != std::string::npos)
      FUZZ_CHECK(left && left->find(raw) != std::string::npos);
    if (line.empty() || (line.size() >= 3 && line[2] == 'T')) continue;
    const char* packet = line[0] == 'N'   ? "normal packet"
                         : line[0] == 'C' ? "crash packet"
                                          : nullptr;
    std::string word3 = WordStr(line, 3);
    if (!packet || word3.empty() || line.size() < 6) continue;
    bool out = false;
    for (const auto& [key, bytes] : after)
      out = out || (StartsWith(key, "C:\\FTP\\OUT\\") && bytes == packet);
    if (out)
      carried.insert(fuzzing::MemoryFileSystem::Key("C:\\NETMAIL\\" +
                                                    line.substr(5, word3.size() - 1) + ".MSG"));
  }
  for (const auto& [key, bytes] : before)
    if (StartsWith(key, "C:\\NETMAIL\\") && (!after.count(key) || after.at(key) != bytes))
      FUZZ_CHECK(carried.count(key));

  for (const auto& [key, bytes] : before) {
    if (after.count(key)) continue;
    FUZZ_CHECK(!run.TestMode);
    // Only packets, the queue file and kill-sent messages go.
    FUZZ_CHECK(StartsWith(key, "C:\\PKT\\") || key == "C:\\NETMAIL\\2.MSG");
  }
  // What the outbound directory holds under a real name is a whole copy of
  // a file that was there: an attach line may name any file, the log too,
  // which grows while the run goes on.
  const std::string* log = fs.File("C:\\DB\\KESTRIX.LOG");
  for (const auto& [key, bytes] : after) {
    if (!StartsWith(key, "C:\\FTP\\OUT\\") || key.find("\\.", 10) != std::string::npos) continue;
    bool whole = log && log->compare(0, bytes.size(), bytes) == 0;
    for (const auto& [other, was] : before) whole = whole || was == bytes;
    FUZZ_CHECK(whole);
  }
  return 0;
}
