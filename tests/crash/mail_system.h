// A D'Bridge system with every kind of queued item for two FTP feeds, and a
// check of what a run (or a run cut short and a second run) left of it: that
// no queued item is lost, no outbound file is partial and no message is
// marked or killed before its packet is out. What the programs around it did
// meanwhile (crash/neighbours.h) is written into the system: what D'Bridge
// queued since, and where the feeds and the tosser put what they took.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace kestrix::testing {

// Upload: a file a feed uploaded into its own FTPIN, to be collected into
// the system's inbound.
enum class ItemKind { Packet, Attach, Bundle, Areafix, Transfer, Request, Upload };

// One thing D'Bridge has queued for a feed.
struct QueuedItem {
  std::string label;
  int feed;  // 1 or 2
  ItemKind kind;
  bool exportable;        // whether the feed's flavours let it go
  std::string source;     // where it lies, below the root ("" when it is only a line)
  std::string queueFile;  // the queue file that lists it ("" for a bundle)
  std::string queueLine;  // its line there, without the line end
  std::string bytes;
  // What D'Bridge appended to the source after it was first queued (a
  // message packed onto a packet), in order: the source holds its bytes and
  // the first k of these, for some k, and each of them must go out once.
  struct Appended {
    std::string label;
    std::string bytes;
  };
  std::vector<Appended> appended = {};
};

// The packet of a message that no queue names.
inline constexpr std::size_t kNoPacket = static_cast<std::size_t>(-1);

struct StoredMessage {
  int number;
  std::size_t packet;  // the item that carries it, or kNoPacket
  bool killSent;
  std::string bytes;
  std::string queueLine;  // its line in the packet's queue file, without the line end
  // Which part of its packet carries it: 0 the packet's first bytes, k the
  // k-th part appended to it.
  std::size_t part = 0;
};

struct MailSystem {
  std::vector<QueuedItem> items;
  std::vector<StoredMessage> messages;
  std::map<std::string, std::string> otherFiles;  // configuration, queue files, histories
  std::vector<std::string> outbound;              // one per feed, below the root
  std::vector<std::string> histories;
  std::string log = "c/DB/KESTRIX.LOG";
  // The system's inbound, where the uploads are collected ("" for none),
  // and its files that were there before the run.
  std::string inbound;
  std::vector<std::string> uploadDirs;  // the feeds' own FTPINs
  // The parameters the real program is started with.
  std::vector<std::string> args = {"-PC:\\DB"};
  // Where the programs around it put what they took between runs, below the
  // root ("" or none: nobody takes anything): per feed, what it fetched from
  // its outbound directory (counted as out); what the tosser took from the
  // inbound (counted as collected).
  std::vector<std::string> fetched;
  std::string tossed;
};

// The bytes the source of an item holds with the first k parts D'Bridge
// appended to it.
inline std::string ItemVersion(const QueuedItem& item, std::size_t k) {
  std::string b = item.bytes;
  for (std::size_t i = 0; i < k && i < item.appended.size(); ++i) b += item.appended[i].bytes;
  return b;
}

// Which of those the bytes are, or -1.
inline int VersionOf(const QueuedItem& item, const std::string& bytes) {
  for (std::size_t k = 0; k <= item.appended.size(); ++k)
    if (ItemVersion(item, k) == bytes) return static_cast<int>(k);
  return -1;
}

// The label of part j of an item (0: the item as first queued).
inline std::string PartLabel(const QueuedItem& item, std::size_t j) {
  return j == 0 ? item.label : item.appended[j - 1].label;
}

// A packet with its 58-byte header and its two closing zero bytes, as a
// feed uploads it.
inline std::string UploadPacket(const std::string& label, std::size_t size);

// Bytes of one item: its label, then pseudo-random bytes that include NULs,
// end-of-file marks and line ends, so that no two items are alike.
inline std::string ItemBytes(const std::string& label, std::size_t size) {
  std::string b = label + ":";
  std::uint32_t x = 2166136261u;
  for (char c : label) x = (x ^ static_cast<unsigned char>(c)) * 16777619u;
  while (b.size() < size) {
    x = x * 1103515245u + 12345u;
    b.push_back(static_cast<char>(x >> 23));
  }
  b.resize(std::max(size, label.size() + 1));
  return b;
}

// A stored message: a 190-byte header with the given attribute word, then text.
inline std::string MessageBytes(int number, std::uint16_t attrib) {
  std::string m =
      ItemBytes("message " + std::to_string(number), static_cast<std::size_t>(190 + 40 + number));
  m[186] = static_cast<char>(attrib & 0xFF);
  m[187] = static_cast<char>(attrib >> 8);
  return m;
}

// This system is 1:234/1.0 with two feeds: 1:234/5.0 (queue base name
// 00106I.005, ArcMail base name 0000fffc) exports normal mail only, and
// 2:250/101.0 (00206Y.02T, fff0ff9c) crash and immediate mail too. Feed 1
// has an empty ArcMail history, feed 2 none yet.
inline std::string UploadPacket(const std::string& label, std::size_t size) {
  std::string b = ItemBytes(label, size);
  b.replace(b.size() - 2, 2, std::string(2, '\0'));
  return b;
}

// A ZIP archive of one stored file, as an ArcMail bundle is: whole with its
// end-of-central-directory record.
inline std::string UploadZip(const std::string& label) {
  std::string local = std::string("PK\x03\x04", 4) + std::string(26, '\0') + label;
  std::string central = std::string("PK\x01\x02", 4) + std::string(42, '\0');
  return local + central + std::string("PK\x05\x06", 4) + std::string(18, '\0');
}

inline MailSystem SampleMailSystem() {
  MailSystem s;
  s.outbound = {"c/FTP/F1/OUT", "c/FTP/F2/OUT"};
  s.histories = {"c/DB/0000fffc.INF", "c/DB/fff0ff9c.INF"};
  s.otherFiles["c/DB/KESTRIX.CFG"] =
      "SYSOP Kim Larsen\r\nNODE 1:234/1.0\r\nLOGFILE C:\\DB\\KESTRIX.LOG\r\n"
      "NETDIR C:\\NETMAIL\r\nPKTDIR C:\\PKT\r\nQUEDIR C:\\QUEUE\r\nFTPIN C:\\FTP\\IN\r\n"
      "SETTLE 0\r\nXFERLOG C:\\LOG\\XFERLOG\r\n"
      "BEGIN\r\nFTPFEED 1:234/5.0\r\nFTPOUT C:\\FTP\\F1\\OUT\r\nFTPIN C:\\FTP\\F1\\IN\r\nEND\r\n"
      "BEGIN\r\nFTPFEED 2:250/101.0\r\nFTPOUT C:\\FTP\\F2\\OUT\r\nFTPIN C:\\FTP\\F2\\IN\r\n"
      "FTPLOGIN feed2\r\nSEND_CRASH\r\nSEND_IMM\r\nMAXUPLOAD 2K\r\nEND\r\n";
  s.otherFiles["c/DB/0000fffc.INF"] = "";
  s.inbound = "c/FTP/IN";
  s.uploadDirs = {"c/FTP/F1/IN", "c/FTP/F2/IN"};
  s.args.push_back("-I");

  auto add = [&s](std::string label, int feed, ItemKind kind, bool exportable, std::string source,
                  std::string queueFile, std::string queueLine, std::size_t size) {
    s.items.push_back({label, feed, kind, exportable, std::move(source), std::move(queueFile),
                       std::move(queueLine), ItemBytes(label, size)});
    return s.items.size() - 1;
  };
  // A message and its line, which goes into the packet's queue file.
  auto message = [&s](int number, std::size_t packet, bool killSent, const std::string& line) {
    s.messages.push_back(
        {number, packet, killSent, MessageBytes(number, killSent ? 0x0181 : 0x0101), line});
    s.otherFiles[s.items[packet].queueFile] += line + "\r\n";
  };

  // Feed 1: netmail packets and an attach; its crash packet stays.
  const std::string q1 = "c/PKT/Q-00106I.005";
  std::size_t n1 =
      add("feed 1 N packet", 1, ItemKind::Packet, true, "c/PKT/N-00106I.005", q1, "", 300);
  std::size_t c1 =
      add("feed 1 C packet", 1, ItemKind::Packet, false, "c/PKT/C-00106I.005", q1, "", 120);
  std::size_t a1 = add("feed 1 attach", 1, ItemKind::Attach, true, "c/FILES/ATTACH1.ZIP", q1,
                       "N T C:\\FILES\\ATTACH1.ZIP ATTACH1.ZIP", 2500);
  message(10, n1, false, "N M P10 1:234/1.0 1:234/5.0");
  message(11, n1, true, "N M K11 1:234/1.0 1:234/5.0");
  message(12, n1, false, "N M P12 1:234/1.0 1:234/5.0");
  message(13, c1, false, "C M P13 1:234/1.0 1:234/5.0");
  s.otherFiles[q1] += s.items[a1].queueLine + "\r\n";

  // Feed 2: packets of three flavours and an attach.
  const std::string q2 = "c/PKT/Q-00206Y.02T";
  std::size_t n2 =
      add("feed 2 N packet", 2, ItemKind::Packet, true, "c/PKT/N-00206Y.02T", q2, "", 4200);
  std::size_t c2 =
      add("feed 2 C packet", 2, ItemKind::Packet, true, "c/PKT/C-00206Y.02T", q2, "", 90);
  std::size_t i2 =
      add("feed 2 I packet", 2, ItemKind::Packet, true, "c/PKT/I-00206Y.02T", q2, "", 150);
  std::size_t a2 = add("feed 2 attach", 2, ItemKind::Attach, true, "c/FILES/ATTACH2.TXT", q2,
                       "N T C:\\FILES\\ATTACH2.TXT ATTACH2.TXT", 64);
  message(20, n2, false, "N M P20 2:250/101.0 1:234/1.0");
  message(21, c2, true, "C M K21 2:250/101.0 1:234/1.0");
  message(22, i2, false, "I M P22 2:250/101.0 1:234/1.0");
  message(23, n2, true, "N M K23 2:250/101.0 1:234/1.0");
  s.otherFiles[q2] += s.items[a2].queueLine + "\r\n";

  // ArcMail bundles of every flavour.
  add("feed 1 N bundle", 1, ItemKind::Bundle, true, "c/QUEUE/N-00106I.005", "", "", 3000);
  add("feed 1 C bundle", 1, ItemKind::Bundle, false, "c/QUEUE/C-00106I.005", "", "", 200);
  add("feed 1 H bundle", 1, ItemKind::Bundle, false, "c/QUEUE/H-00106I.005", "", "", 210);
  add("feed 2 N bundle", 2, ItemKind::Bundle, true, "c/QUEUE/N-00206Y.02T", "", "", 5000);
  add("feed 2 C bundle", 2, ItemKind::Bundle, true, "c/QUEUE/C-00206Y.02T", "", "", 220);
  add("feed 2 I bundle", 2, ItemKind::Bundle, true, "c/QUEUE/I-00206Y.02T", "", "", 230);
  add("feed 2 H bundle", 2, ItemKind::Bundle, false, "c/QUEUE/H-00206Y.02T", "", "", 240);

  // Feed 2's general queue file: AREAFIX requests, file transfers, and the
  // lines that are passed over.
  const std::string g2 = "c/QUEUE/Q-00206Y.02T";
  std::vector<std::size_t> lines = {
      add("feed 2 AREAFIX request", 2, ItemKind::Areafix, true, "c/FILES/AREAFIX.PKT", g2,
          "N R C:\\FILES\\AREAFIX.PKT 0000FF9C.PKT", 75),
      add("feed 2 file transfer", 2, ItemKind::Transfer, true, "c/FILES/NODEDIFF.Z51", g2,
          "N T C:\\FILES\\NODEDIFF.Z51 NODEDIFF.Z51", 2100),
      add("feed 2 held transfer", 2, ItemKind::Transfer, false, "c/FILES/HOLD.ZIP", g2,
          "H T C:\\FILES\\HOLD.ZIP HOLD.ZIP", 50),
      add("feed 2 crash transfer", 2, ItemKind::Transfer, true, "c/FILES/CRASH.ZIP", g2,
          "C T C:\\FILES\\CRASH.ZIP CRASH.ZIP", 60),
      add("feed 2 immediate AREAFIX request", 2, ItemKind::Areafix, true, "c/FILES/AREAFIX2.PKT",
          g2, "I R C:\\FILES\\AREAFIX2.PKT AREAFIX2.PKT", 80),
      add("feed 2 file request", 2, ItemKind::Request, false, "c/FILES/FREQ.REQ", g2,
          "N F C:\\FILES\\FREQ.REQ FREQ.REQ", 30),
  };
  std::string g;
  for (std::size_t i : lines) g += s.items[i].queueLine + "\r\n";
  s.otherFiles[g2] = g;

  // What the feeds uploaded: packets, a bundle, another file; a name the
  // tosser's inbound holds already, a name both feeds use, and a temporary
  // of the FTP server's that must stay.
  s.otherFiles["c/FTP/IN/00000001.PKT"] = UploadPacket("the tosser's own packet", 90);
  auto upload = [&s](std::string label, int feed, bool whole, const std::string& name,
                     std::string bytes) {
    s.items.push_back({std::move(label), feed, ItemKind::Upload, whole,
                       s.uploadDirs[static_cast<std::size_t>(feed - 1)] + "/" + name, "", "",
                       std::move(bytes)});
  };
  upload("feed 1 uploaded packet", 1, true, "0A0B0C0D.PKT", UploadPacket("feed 1 upload", 700));
  upload("feed 1 uploaded TIC", 1, true, "NODELIST.TIC", ItemBytes("feed 1 TIC", 120));
  upload("feed 2 uploaded bundle", 2, true, "0000FFFC.MO1", UploadZip("feed 2 bundle"));
  upload("feed 2 uploaded packet of feed 1's name", 2, true, "0A0B0C0D.PKT",
         UploadPacket("feed 2 upload", 900));
  upload("feed 2 uploaded packet of a taken name", 2, true, "00000001.PKT",
         UploadPacket("feed 2 upload 2", 400));
  // (ProFTPD adds a dot at the end too, which Windows would take away.)
  upload("feed 2 upload still a temporary", 2, false, ".in.0B0B0B0B.PKT",
         UploadPacket("feed 2 temporary", 300));
  // Over feed 2's MAXUPLOAD: it stays, warned of once a day (KESTRIX.CAP).
  upload("feed 2 upload over its limit", 2, false, "BIG.TIC", ItemBytes("feed 2 big", 3000));
  // The FTP server's transfer log: the TIC's upload broke off, and the
  // packet's was resumed to its end.
  upload("feed 1 upload logged incomplete", 1, false, "HALF.TIC", ItemBytes("feed 1 half", 50));
  const std::string stamp = "Fri Dec 25 05:02:34 2026 1 192.0.2.7 ";
  s.otherFiles["c/LOG/XFERLOG"] = stamp + "300 /in/0A0B0C0D.PKT b _ i r feed1 ftp 0 * i\n" + stamp +
                                  "50 /in/HALF.TIC b _ i r feed1 ftp 0 * i\n" + stamp +
                                  "700 /in/0A0B0C0D.PKT b _ i r feed1 ftp 0 * c\n";
  // The log's rotated file, read from its top in a run that keeps nothing
  // yet: feed 2 (FTPLOGIN feed2) sent a TIC from /out as "../in/HALF2.TIC"
  // and it broke off; feed 1's bundle of feed 2's bundle's name broke off,
  // which holds back nothing of feed 2's.
  upload("feed 2 upload logged incomplete in the rotated log", 2, false, "HALF2.TIC",
         ItemBytes("feed 2 half", 40));
  s.otherFiles["c/LOG/XFERLOG.1"] =
      "Thu Dec 24 23:59:59 2026 1 192.0.2.7 20 /out/../in/HALF2.TIC b _ i r feed2 ftp 0 * i\n"
      "Thu Dec 24 23:59:59 2026 1 192.0.2.7 20 /in/0000FFFC.MO1 b _ i r feed1 ftp 0 * i\n";

  // A message no queue names, which nothing may touch.
  s.messages.push_back({30, kNoPacket, false, MessageBytes(30, 0x0100), ""});
  return s;
}

inline std::string MessagePath(int number) {
  return "c/NETMAIL/" + std::to_string(number) + ".MSG";
}

inline void WriteHostBytes(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Reads a file whole; false when it is not there.
inline bool ReadHostBytes(const std::filesystem::path& p, std::string* bytes) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Lays the system out below root.
inline void WriteMailSystem(const std::filesystem::path& root, const MailSystem& s) {
  for (const auto& [name, bytes] : s.otherFiles) WriteHostBytes(root / name, bytes);
  for (const QueuedItem& item : s.items)
    if (!item.source.empty() && item.kind != ItemKind::Request)
      WriteHostBytes(root / item.source, item.bytes);
  for (const StoredMessage& m : s.messages) WriteHostBytes(root / MessagePath(m.number), m.bytes);
  for (const std::string& out : s.outbound) std::filesystem::create_directories(root / out);
  if (!s.inbound.empty()) std::filesystem::create_directories(root / s.inbound);
  for (const std::string& in : s.uploadDirs) std::filesystem::create_directories(root / in);
}

// What a run left behind, as judged against the system it started from.
struct Findings {
  std::vector<std::string> problems;  // anything lost, partial or wrongly changed
  int duplicates = 0;                 // extra outbound copies of an item
  int leftoverTemps = 0;              // hidden temporary files still there
  int unmarkedExported = 0;           // messages left as they were although their packet is out
  int stillQueued = 0;                // exportable items that are still only queued
  int damagedHistories = 0;           // ArcMail histories that do not hold one whole line
  // Uploads in the inbound that are still in the feed's FTPIN too: the
  // next run takes them again.
  int collectedAndStill = 0;
  std::map<std::string, int> duplicatesOf;  // by item label
  // The same, named: what is lost (by label); what is out or collected more
  // than once, with where each copy is; the messages left unmarked although
  // their packet is out (D'Bridge sends them again).
  std::vector<std::string> lost, doubled, unmarked;
  std::vector<std::string> collectedAndStillOf;  // by upload label
  std::vector<std::string> stillQueuedOf;        // by item label
  int wronglyMarked = 0;  // messages marked or killed while their packet is not out
  // Hidden files anywhere in the tree (a temporary, a source taken aside),
  // but the uploads that are still a server's temporary.
  std::vector<std::string> hidden;
};

inline Findings CheckMailSystem(const std::filesystem::path& root, const MailSystem& s) {
  namespace fs = std::filesystem;
  Findings f;
  auto problem = [&f](const std::string& text) { f.problems.push_back(text); };
  struct File {
    std::string path;  // below the root
    std::string bytes;
  };
  auto join = [](const std::vector<std::string>& paths) {
    std::string text;
    for (const std::string& p : paths) text += (text.empty() ? "" : ", ") + p;
    return text;
  };

  // The files under a real name in a directory, path and bytes; a hidden
  // one counts as a temporary left behind.
  auto realFiles = [&f, &root](const std::string& dir) {
    std::vector<File> files;
    if (dir.empty()) return files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root / dir, ec)) {
      std::string name = e.path().filename().string();
      if (name.empty() || name[0] == '.') {
        ++f.leftoverTemps;
        continue;
      }
      std::string bytes;
      ReadHostBytes(e.path(), &bytes);
      files.push_back({dir + "/" + name, std::move(bytes)});
    }
    return files;
  };

  // Every hidden file of the tree, wherever the program may have left one.
  std::vector<File> hiddenFiles;
  {
    std::error_code ec;
    for (auto e = fs::recursive_directory_iterator(root, ec);
         !ec && e != fs::recursive_directory_iterator(); e.increment(ec)) {
      const std::string name = e->path().filename().string();
      std::error_code kind;
      if (name.empty() || name[0] != '.' || !e->is_regular_file(kind)) continue;
      const std::string rel = e->path().lexically_relative(root).generic_string();
      bool staying = std::any_of(s.items.begin(), s.items.end(), [&](const QueuedItem& it) {
        return it.kind == ItemKind::Upload && it.source == rel;
      });
      if (staying) continue;
      std::string bytes;
      ReadHostBytes(e->path(), &bytes);
      hiddenFiles.push_back({rel, std::move(bytes)});
    }
  }
  // Where the bytes of part j (or a later version) of an item sit hidden.
  auto hiddenAt = [&hiddenFiles](const QueuedItem& it, std::size_t j) {
    std::vector<std::string> at;
    for (const File& h : hiddenFiles) {
      int v = VersionOf(it, h.bytes);
      if (v >= 0 && static_cast<std::size_t>(v) >= j) at.push_back(h.path);
    }
    return at;
  };
  for (const File& h : hiddenFiles) {
    std::string holds = std::to_string(h.bytes.size()) + " bytes";
    for (const QueuedItem& it : s.items)
      if (VersionOf(it, h.bytes) >= 0) holds = "holds " + it.label;
    f.hidden.push_back(h.path + " (" + holds + ")");
  }
  auto lost = [&](const QueuedItem& it, std::size_t j, const std::string& where) {
    const std::string label = PartLabel(it, j);
    std::vector<std::string> at = hiddenAt(it, j);
    problem(label + ": LOST (neither " + where + ")" +
            (at.empty() ? "" : "; its bytes sit hidden in " + join(at)));
    f.lost.push_back(label);
  };

  // Every file under a real name in each outbound directory, and what its
  // feed fetched from there.
  std::vector<std::vector<File>> outFiles(s.outbound.size());
  for (std::size_t i = 0; i < s.outbound.size(); ++i) {
    std::vector<File> files = realFiles(s.outbound[i]);
    if (i < s.fetched.size())
      for (File& file : realFiles(s.fetched[i])) files.push_back(std::move(file));
    for (File& file : files) {
      bool known = std::any_of(s.items.begin(), s.items.end(), [&](const QueuedItem& it) {
        return it.feed == static_cast<int>(i + 1) && it.exportable &&
               VersionOf(it, file.bytes) >= 0;
      });
      if (!known)
        problem(file.path + ": " + std::to_string(file.bytes.size()) +
                " bytes that are no whole queued item (partial?)");
      outFiles[i].push_back(std::move(file));
    }
  }
  for (const char* dir : {"c/PKT", "c/QUEUE", "c/NETMAIL", "c/DB"}) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root / dir, ec))
      if (e.path().filename().string().rfind('.', 0) == 0) ++f.leftoverTemps;
  }

  auto holds = [&](const std::string& file, const std::string& line) {
    std::string bytes;
    return ReadHostBytes(root / file, &bytes) && bytes.find(line + "\r\n") != std::string::npos;
  };
  // Which version of the item its source holds now, or -1.
  auto sourceVersion = [&](const QueuedItem& it) {
    std::string bytes;
    return ReadHostBytes(root / it.source, &bytes) ? VersionOf(it, bytes) : -1;
  };
  // Whether D'Bridge's queue still holds the item, so that it is not lost;
  // `intact` tells whether its source holds it whole.
  auto queued = [&](const QueuedItem& it, bool intact) {
    switch (it.kind) {
      case ItemKind::Packet:
        // A packet D'Bridge keeps for its own calls needs no queue line here.
        return intact && (!it.exportable || fs::exists(root / it.queueFile));
      case ItemKind::Attach:
        return intact && holds(it.queueFile, it.queueLine);
      case ItemKind::Bundle:
        return intact;
      case ItemKind::Areafix:
      case ItemKind::Transfer:
        return intact && holds(it.queueFile, it.queueLine);
      case ItemKind::Request:
        return holds(it.queueFile, it.queueLine);
      case ItemKind::Upload:
        return intact;
    }
    return false;
  };

  // The inbound: what was there before, and whole uploads; and what the
  // tosser took from it.
  std::vector<File> inFiles;
  if (!s.inbound.empty()) {
    const std::vector<File> tossedFiles = realFiles(s.tossed);
    auto wasThere = [&](const std::string& bytes) {
      return std::any_of(s.otherFiles.begin(), s.otherFiles.end(), [&](const auto& other) {
        return other.first.rfind(s.inbound + "/", 0) == 0 && other.second == bytes;
      });
    };
    auto isUpload = [&](const File& file) {
      bool known = std::any_of(s.items.begin(), s.items.end(), [&](const QueuedItem& it) {
        return it.kind == ItemKind::Upload && it.exportable && it.bytes == file.bytes;
      });
      if (!known)
        problem(file.path + ": " + std::to_string(file.bytes.size()) +
                " bytes that are no whole upload (partial?)");
    };
    for (File& file : realFiles(s.inbound)) {
      auto before = s.otherFiles.find(file.path);
      if (before != s.otherFiles.end()) {
        if (file.bytes == before->second) continue;
        // Once the tosser took the file that was there, its name is free.
        bool tossed = std::any_of(tossedFiles.begin(), tossedFiles.end(),
                                  [&](const File& t) { return t.bytes == before->second; });
        if (!tossed) {
          problem(file.path + ": replaced or changed");
          continue;
        }
      }
      isUpload(file);
      inFiles.push_back(std::move(file));
    }
    for (const File& file : tossedFiles) {
      if (wasThere(file.bytes)) continue;
      isUpload(file);
      inFiles.push_back(file);
    }
    std::error_code ec;
    for (const std::string& in : s.uploadDirs)
      for (const auto& e : fs::directory_iterator(root / in, ec)) {
        const std::string name = e.path().filename().string();
        bool staying = std::any_of(s.items.begin(), s.items.end(), [&](const QueuedItem& it) {
          return it.kind == ItemKind::Upload && it.source == in + "/" + name;
        });
        if (!staying && name.rfind('.', 0) == 0) ++f.leftoverTemps;
      }
  }

  // For each item, how many copies of each of its parts are out.
  std::vector<std::vector<int>> partCopies(s.items.size());
  for (std::size_t i = 0; i < s.items.size(); ++i) {
    const QueuedItem& it = s.items[i];
    if (it.kind == ItemKind::Upload) {
      std::vector<std::string> where;
      for (const File& file : inFiles)
        if (file.bytes == it.bytes) where.push_back(file.path);
      const int copies = static_cast<int>(where.size());
      const bool there = sourceVersion(it) == 0;
      if (!it.exportable) {
        if (copies > 0) problem(it.label + ": collected, but it is not done yet");
        if (!there) problem(it.label + ": gone from the feed's FTPIN, but it must stay");
        continue;
      }
      if (copies == 0 && !there) lost(it, 0, "in the inbound nor uploaded");
      if (copies == 0 && there) {
        ++f.stillQueued;
        f.stillQueuedOf.push_back(it.label);
      }
      if (copies > 0 && there) {
        ++f.collectedAndStill;
        f.collectedAndStillOf.push_back(it.label);
      }
      if (copies > 1) {
        f.duplicates += copies - 1;
        f.duplicatesOf[it.label] += copies - 1;
        f.doubled.push_back(it.label + ": collected " + std::to_string(copies) + " times (" +
                            join(where) + ")");
      }
      continue;
    }
    // Each copy out, with the version of the item it holds.
    std::vector<std::pair<std::string, int>> copiesOut;
    for (const File& file : outFiles[static_cast<std::size_t>(it.feed - 1)]) {
      int v = VersionOf(it, file.bytes);
      if (v >= 0) copiesOut.emplace_back(file.path, v);
    }
    const int have = sourceVersion(it);
    partCopies[i].assign(it.appended.size() + 1, 0);
    for (std::size_t j = 0; j <= it.appended.size(); ++j) {
      std::vector<std::string> where;
      for (const auto& [path, v] : copiesOut)
        if (static_cast<std::size_t>(v) >= j) where.push_back(path);
      const int copies = static_cast<int>(where.size());
      partCopies[i][j] = copies;
      const bool inQueue = queued(it, have >= 0 && static_cast<std::size_t>(have) >= j);
      const std::string label = PartLabel(it, j);
      if (!it.exportable) {
        if (copies > 0) problem(label + ": exported, but its flavour or type must stay");
        if (!inQueue) problem(label + ": gone from the queue, but it must stay");
        continue;
      }
      if (copies == 0 && !inQueue) lost(it, j, "in the outbound nor queued");
      if (copies == 0 && inQueue) {
        ++f.stillQueued;
        f.stillQueuedOf.push_back(label);
      }
      if (copies > 1) {
        f.duplicates += copies - 1;
        f.duplicatesOf[label] += copies - 1;
        f.doubled.push_back(label + ": out " + std::to_string(copies) + " times (" + join(where) +
                            ")");
      }
    }
  }

  for (const StoredMessage& m : s.messages) {
    std::string bytes;
    bool there = ReadHostBytes(root / MessagePath(m.number), &bytes);
    bool packetOut = m.packet < s.items.size() && m.part < partCopies[m.packet].size() &&
                     partCopies[m.packet][m.part] > 0;
    std::string name = "message " + std::to_string(m.number);
    if (!there) {
      if (!m.killSent) problem(name + ": deleted, but it is not kill-sent");
      if (!packetOut) {
        problem(name + ": killed before its packet was whole in the outbound");
        ++f.wronglyMarked;
      }
      continue;
    }
    if (bytes == m.bytes) {
      if (packetOut && m.packet < s.items.size()) {
        ++f.unmarkedExported;
        f.unmarked.push_back(name);
      }
      // Until its packet is out, D'Bridge's queue must still list it.
      if (!packetOut && m.packet < s.items.size() && !m.queueLine.empty() &&
          !holds(s.items[m.packet].queueFile, m.queueLine))
        problem(name + ": its line is gone from " + s.items[m.packet].queueFile +
                ", but its packet is not out");
      continue;
    }
    std::string marked = m.bytes;
    marked[186] = static_cast<char>(marked[186] | 0x08);
    if (bytes != marked) {
      problem(name + ": changed beyond its sent bit");
    } else if (m.killSent) {
      problem(name + ": kill-sent, but marked sent instead of deleted");
    } else if (!packetOut) {
      problem(name + ": marked sent before its packet was whole in the outbound");
      ++f.wronglyMarked;
    }
  }

  std::string log;
  if (ReadHostBytes(root / s.log, &log)) {
    if (!log.empty() && log.size() < 2) problem("log: a broken line");
    for (std::size_t i = 0; i < log.size(); ++i) {
      bool lf = log[i] == '\n', cr = log[i] == '\r';
      if ((lf && (i == 0 || log[i - 1] != '\r')) ||
          (cr && (i + 1 == log.size() || log[i + 1] != '\n'))) {
        problem("log: a line end that is not CR LF at byte " + std::to_string(i));
        break;
      }
    }
    if (!log.empty() && log.compare(log.size() - 2, 2, "\r\n") != 0)
      problem("log: the last line is not whole");
  }

  for (const std::string& h : s.histories) {
    std::string bytes;
    if (!ReadHostBytes(root / h, &bytes)) continue;
    bool whole = bytes.empty() ? s.otherFiles.count(h) > 0
                               : bytes.size() == 5 && bytes.compare(3, 2, "\r\n") == 0;
    if (!whole) ++f.damagedHistories;
  }
  return f;
}

}  // namespace kestrix::testing
