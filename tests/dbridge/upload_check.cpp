// Judges what KESTRIX -I made of the uploads dbridge_uploader sent: every
// upload sent whole must be in the system's inbound exactly once, whole, and
// no part of one may be there; nothing whole may be left in a feed's own
// inbound.
//
//   dbridge_upload_check --manifest FILE --inbound DIR [--tossed DIR]
//                        --feed-in N=DIR [--feed-in N=DIR ...] [--log FILE]
//
// --tossed: where the tosser put what it took from the inbound meanwhile,
// each file as "TAG-SEQ-NAME" (dbridge_fetcher); those count as in the
// inbound under NAME.
//
// The manifest is the uploader's: "ID FEED NAME SIZE HASH" for each upload
// sent whole. Every file of the inbound is read: its body names its upload
// ("KXUPLOAD ID ..."), and it is that upload whole when its size and its
// FNV-1a hash are the manifest's. A file of the inbound is
//
//   whole        one upload's content, as sent, under its own name or under
//                eight hexadecimal digits with its own extension;
//   partial      the start of an upload (cut off, or taken while it was
//                written), or bytes of no upload at all;
//   a double     a whole upload there once already;
//   misnamed     whole, under a name that is neither;
//   a temporary  a hidden name left in the mailer's inbound;
//
// and an upload of the manifest in no file of the inbound is lost. A file
// left in a feed's inbound is whole (never collected) or cut (a cut one that
// the uploader took up again and finished should never be left). With
// --log, the lines "Inbound from ... : Collected NAME[ > NEW], SIZEb" of
// KESTRIX's log must name exactly the files of the inbound, a name as often
// as there are files of that name (once the tosser has taken a file, its
// name may be given again).
//
// Exit status 1 on any loss, double, partial, misnamed file, temporary,
// upload left or log line that does not match; 2 when it could not do its
// work.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tool.h"

namespace {

using dbridge::Fail;
using dbridge::HashText;

bool ReadFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

std::vector<std::string> DirectoryNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) Fail("cannot read the directory " + dir);
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}


struct Upload {
  long id = 0;
  int feed = 0;
  std::string name;
  std::size_t size = 0;
  std::string hash;
  int transfers = 1;
  std::vector<std::string> copies;  // names in the inbound
};

// The upload a file's body names, or 0.
long IdIn(const std::string& bytes) {
  const std::string mark = "KXUPLOAD ";
  const std::size_t at = bytes.find(mark);
  if (at == std::string::npos || at + mark.size() + 6 > bytes.size()) return 0;
  const std::string digits = bytes.substr(at + mark.size(), 6);
  if (digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::atol(digits.c_str());
}

std::string Extension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

// The name KESTRIX may give an upload in the inbound: its own, or eight
// hexadecimal digits and its extension.
bool RightName(const std::string& given, const std::string& own) {
  if (given == own) return true;
  const std::string ext = Extension(own);
  if (given.size() != 8 + ext.size() || given.compare(8, std::string::npos, ext) != 0) return false;
  return given.find_first_not_of("0123456789ABCDEF") == 8;
}

struct Figures {
  long files = 0, whole = 0, renamed = 0, partial = 0, foreign = 0, doubles = 0, misnamed = 0;
  long temporaries = 0, lost = 0, leftWhole = 0, leftCut = 0, leftHidden = 0;
  long resumedOrSentAgain = 0;
  long logged = 0, loggedMissing = 0, unlogged = 0;
  std::vector<std::string> problems;
};

void Note(Figures& f, const std::string& text) {
  if (f.problems.size() < 30) f.problems.push_back(text);
}

}  // namespace

int main(int argc, char** argv) {
  dbridge::toolName = "dbridge_upload_check";
  std::string manifestPath, inbound, tossed, logPath;
  std::vector<std::pair<int, std::string>> feedDirs;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) Fail("no value after " + a);
    std::string v = argv[++i];
    if (a == "--manifest") {
      manifestPath = v;
    } else if (a == "--inbound") {
      inbound = v;
    } else if (a == "--tossed") {
      tossed = v;
    } else if (a == "--log") {
      logPath = v;
    } else if (a == "--feed-in") {
      const std::size_t eq = v.find('=');
      const int n = eq == std::string::npos ? 0 : std::atoi(v.substr(0, eq).c_str());
      if (n < 1) Fail("--feed-in N=DIR, not " + v);
      feedDirs.emplace_back(n, v.substr(eq + 1));
    } else {
      Fail("unknown option " + a);
    }
  }
  if (manifestPath.empty() || inbound.empty() || feedDirs.empty())
    Fail("needs --manifest, --inbound and --feed-in");

  std::map<long, Upload> uploads;
  {
    std::ifstream in(manifestPath);
    if (!in) Fail("cannot read the manifest " + manifestPath);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      std::istringstream words(line);
      Upload u;
      if (!(words >> u.id >> u.feed >> u.name >> u.size >> u.hash))
        Fail("a manifest line that cannot be read: " + line);
      words >> u.transfers;
      if (!uploads.emplace(u.id, u).second) Fail("upload twice in the manifest: " + line);
    }
  }

  Figures f;
  // What reached the inbound: what is there, and what the tosser took.
  std::vector<std::pair<std::string, std::string>> arrived;  // the name given, the path
  for (const std::string& name : DirectoryNames(inbound)) arrived.emplace_back(name, inbound + "/" + name);
  if (!tossed.empty())
    for (const std::string& name : DirectoryNames(tossed)) {
      const std::size_t a = name.find('-');
      const std::size_t b = a == std::string::npos ? a : name.find('-', a + 1);
      if (b == std::string::npos) Fail("not a name the tosser gives: " + tossed + "/" + name);
      arrived.emplace_back(name.substr(b + 1), tossed + "/" + name);
    }
  std::map<std::string, int> inInbound;  // how many files of each name
  for (const auto& [name, path] : arrived) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    ++inInbound[name];
    ++f.files;
    if (name[0] == '.') {
      ++f.temporaries;
      Note(f, "a temporary left in the inbound: " + name);
      continue;
    }
    std::string bytes;
    if (!ReadFile(path, &bytes)) Fail("cannot read " + path);
    const long id = IdIn(bytes);
    auto it = uploads.find(id);
    if (id == 0 || it == uploads.end()) {
      ++(id == 0 ? f.foreign : f.partial);
      Note(f,
           "in the inbound, " + name + " (" + std::to_string(bytes.size()) + " bytes): " +
               (id == 0 ? "of no upload" : "upload " + std::to_string(id) + ", never sent whole"));
      continue;
    }
    Upload& u = it->second;
    if (bytes.size() != u.size || HashText(bytes) != u.hash) {
      ++f.partial;
      Note(f, "in the inbound, " + name + ": PARTIAL, " + std::to_string(bytes.size()) +
                  " of the " + std::to_string(u.size) + " bytes of upload " + std::to_string(id) +
                  " (" + u.name + " from feed " + std::to_string(u.feed) + ")");
      continue;
    }
    u.copies.push_back(name);
    if (u.copies.size() > 1) {
      ++f.doubles;
      Note(f, "upload " + std::to_string(id) + " (" + u.name + " from feed " +
                  std::to_string(u.feed) +
                  ") is in the inbound more than once: " + u.copies.front() + ", " + name);
      continue;
    }
    ++f.whole;
    if (name != u.name) ++f.renamed;
    if (!RightName(name, u.name)) {
      ++f.misnamed;
      Note(f, "upload " + std::to_string(id) + " (" + u.name + ") is in the inbound as " + name);
    }
  }
  for (const auto& [id, u] : uploads) {
    if (u.transfers > 1) ++f.resumedOrSentAgain;
    if (!u.copies.empty()) continue;
    ++f.lost;
    Note(f, "upload " + std::to_string(id) + " (" + u.name + " from feed " +
                std::to_string(u.feed) + ", " + std::to_string(u.size) + " bytes, " +
                std::to_string(u.transfers) + " transfers): not in the inbound");
  }

  // What is left in the feeds' inbounds.
  for (const auto& [feed, dir] : feedDirs) {
    for (const std::string& name : DirectoryNames(dir)) {
      const std::string path = dir + "/" + name;
      struct stat st {};
      if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      if (name[0] == '.') {
        ++f.leftHidden;
        Note(f, "left in feed " + std::to_string(feed) + "'s inbound: " + name);
        continue;
      }
      std::string bytes;
      if (!ReadFile(path, &bytes)) Fail("cannot read " + path);
      auto it = uploads.find(IdIn(bytes));
      const bool whole = it != uploads.end() && bytes.size() == it->second.size &&
                         HashText(bytes) == it->second.hash;
      ++(whole ? f.leftWhole : f.leftCut);
      Note(f, "left in feed " + std::to_string(feed) + "'s inbound: " + name + ", " +
                  (whole ? "whole" : "cut") + " (" + std::to_string(bytes.size()) + " bytes)");
    }
  }

  // What the log says was collected.
  if (!logPath.empty()) {
    std::string log;
    if (!ReadFile(logPath, &log)) Fail("cannot read the log " + logPath);
    std::istringstream lines(log);
    std::string line;
    std::map<std::string, int> said;
    const std::string mark = " : Collected ";
    while (std::getline(lines, line)) {
      const std::size_t at = line.find(mark);
      if (at == std::string::npos || line.find("Inbound from ") == std::string::npos) continue;
      std::string rest = line.substr(at + mark.size());
      rest = rest.substr(0, rest.rfind(", "));
      const std::size_t arrow = rest.find(" \x10 ");
      const std::string name = arrow == std::string::npos ? rest : rest.substr(arrow + 3);
      ++f.logged;
      if (++said[name] > inInbound[name]) {
        ++f.loggedMissing;
        Note(f, "the log says " + name + " was collected " + std::to_string(said[name]) +
                    " times, but the inbound and the tosser have " +
                    std::to_string(inInbound[name]));
      }
    }
    for (const auto& [name, n] : inInbound)
      if (name[0] != '.' && said[name] < n) {
        f.unlogged += n - said[name];
        Note(f, "in the inbound, " + name + " " + std::to_string(n) + " times, but the log says " +
                    std::to_string(said[name]));
      }
  }

  std::printf("uploads sent whole        %zu (%ld of them cut off and taken up again)\n",
              uploads.size(), f.resumedOrSentAgain);
  std::printf("files in the inbound      %ld\n", f.files);
  std::printf("collected once, whole     %ld (%ld under a new name)\n", f.whole, f.renamed);
  std::printf("lost                      %ld\n", f.lost);
  std::printf("doubles                   %ld\n", f.doubles);
  std::printf("partial                   %ld (and %ld of no upload)\n", f.partial, f.foreign);
  std::printf("misnamed                  %ld\n", f.misnamed);
  std::printf("temporaries left          %ld\n", f.temporaries);
  std::printf("left in feeds' inbounds   %ld whole, %ld cut, %ld hidden\n", f.leftWhole, f.leftCut,
              f.leftHidden);
  if (!logPath.empty())
    std::printf("log lines                 %ld (%ld naming no file, %ld files unsaid)\n", f.logged,
                f.loggedMissing, f.unlogged);
  for (const std::string& p : f.problems) std::printf("  %s\n", p.c_str());

  std::vector<std::string> failed;
  auto judge = [&](long n, const char* what) {
    if (n) failed.push_back(std::to_string(n) + " " + what);
  };
  judge(f.lost, "lost");
  judge(f.doubles, "doubled");
  judge(f.partial + f.foreign, "partial");
  judge(f.misnamed, "misnamed");
  judge(f.temporaries, "temporaries in the inbound");
  judge(f.leftWhole + f.leftCut + f.leftHidden, "left in the feeds' inbounds");
  judge(f.loggedMissing + f.unlogged, "log lines that do not match the inbound");
  if (uploads.empty()) failed.push_back("no upload was sent");
  if (!failed.empty()) {
    std::string text;
    for (const std::string& s : failed) text += (text.empty() ? "" : ", ") + s;
    std::printf("upload check FAILED: %s\n", text.c_str());
    return 1;
  }
  std::printf("upload check passed\n");
  return 0;
}
