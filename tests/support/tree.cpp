/*
 * Lays out the directories and the configuration for a whole run, and cuts the log and console of
 * a run down to the lines a test compares. The constructor makes directories only; Config writes
 * the configuration file and can replace it later.
 */
#include "support/tree.h"

#include <sstream>
#include <utility>

namespace kestrix::testing {

Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string Shown(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

Tree::Tree() : Tree(host::MakeNativeDisk()) {}

Tree::Tree(std::unique_ptr<host::NativeDisk> native) : h(std::move(native)) {
  h.clock.step = 7;
  for (const char* d : {"c/netmail", "c/pkt", "c/queue", "c/files", "c/ftp/out1", "c/ftp/out2"})
    h.dir.MakeDir(d);
}

void Tree::Config(const std::vector<FeedSetup>& feeds, const std::string& logFile,
                  const std::string& queue, const std::string& extra) {
  std::string cfg = "SYSOP Kim Larsen\r\nNODE 1:234/1.0\r\n" +
                    (logFile.empty() ? std::string("LOGFILE") : "LOGFILE " + logFile) +
                    "\r\nNETDIR C:\\NETMAIL\r\nPKTDIR C:\\PKT\r\nQUEDIR " + queue +
                    "\r\nFTPIN C:\\FTP\\IN\r\n" + extra;
  for (const FeedSetup& f : feeds) {
    // Lines from here to END belong to one feed; a flag that is off is left out rather than
    // written with a value.
    cfg += "BEGIN\r\nFTPFEED " + f.address + "\r\nFTPOUT " + f.out + "\r\n";
    if (f.crash) cfg += "SEND_CRASH\r\n";
    if (f.imm) cfg += "SEND_IMM\r\n";
    if (!f.in.empty()) cfg += "FTPIN " + f.in + "\r\n";
    cfg += "END\r\n";
  }
  h.dir.Write("c/db/KESTRIX.CFG", cfg);
}

std::string Tree::LogAfterReport(const std::string& log) {
  std::istringstream in(h.dir.Read(log));
  std::string line, out;
  bool after = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Cuts the stamp: "04/08/96 21:04:00" is 17 characters and two spaces follow, so the text
    // starts at 19.
    std::string text = line.size() >= 19 ? line.substr(19) : line;
    // Runs append to one log, so each report heading throws away what was collected and the last
    // run's lines remain.
    if (text.rfind("Network mail directory contains:", 0) == 0) {
      after = true;
      out.clear();
      continue;
    }
    if (after && out.empty() && text.rfind("  numbered ", 0) == 0) continue;
    if (after) out += text + "\n";
  }
  return out;
}

std::string Tree::ConsoleAfterReport() {
  const std::string& c = h.console.text;
  // The search goes from the end, to find the last run's report when the console holds several.
  std::size_t at = c.rfind("Network mail directory contains:");
  if (at == std::string::npos) return "<no report>";
  at = c.find('\n', at) + 1;
  if (c.compare(at - 2, 1, ".") == 0) ++at;  // the empty line after a number range
  return c.substr(at);
}

std::string Tree::ListWithoutLock(const std::string& dir) {
  std::string out;
  std::istringstream names(h.dir.List(dir));
  std::string n;
  while (names >> n)
    if (n != "KESTRIX.LCK") out += (out.empty() ? "" : " ") + n;
  return out;
}

}  // namespace kestrix::testing
