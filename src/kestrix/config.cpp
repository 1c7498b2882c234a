#include "kestrix/config.h"

#include <cstdint>

#include "fidonet/address.h"
#include "fidonet/queue_name.h"
#include "misc/misc.h"
#include "toolkit/files.h"
#include "toolkit/strings.h"
#include "toolkit/textfile.h"

namespace kestrix {
namespace {

struct Address {
  std::uint16_t zone = 0, net = 0, node = 0, point = 0;
};

[[noreturn]] void InvalidAddress(Run& run, const std::string& word) {
  Show(run, "");
  Show(run, "Error: Invalid FidoNet address " + word + " in configuration file!");
  Terminate(254);
}

// One part of an address: text that is not a number reads as 0, but a number
// outside 0 to 32767 is refused, since it would name some other node.
std::uint16_t AddressPart(Run& run, const std::string& word, const std::string& text) {
  std::int32_t value = 0;
  if (!IsNumberForm(text, &value)) return 0;
  if (value < 0 || value > 32767) InvalidAddress(run, word);
  return static_cast<std::uint16_t>(value);
}

// zone:net/node or zone:net/node.point; without a point the point is 0 and
// the console says so.
Address ReadAddress(Run& run, const std::string& word, std::string_view note) {
  // The zone ends at the first ":" and the net at the first "/", so the
  // first "/" must come after that ":".
  std::size_t colon = word.find(':');
  std::size_t slash = word.find('/');
  if (colon == std::string::npos || slash == std::string::npos || slash < colon)
    InvalidAddress(run, word);
  Address a;
  a.zone = AddressPart(run, word, GetZone(word));
  a.net = AddressPart(run, word, GetNet(word));
  a.node = AddressPart(run, word, GetNode(word));
  if (word.find('.') != std::string::npos) {
    a.point = AddressPart(run, word, GetPoint(word));
  } else {
    Show(run, note);
  }
  return a;
}

bool Has(const std::string& line, std::string_view keyword) {
  return UpCaseStr(line).find(keyword) != std::string::npos;
}

std::string Value(const std::string& line) {
  return ExtractWords(2, 1, line);
}

// MAXUPLOAD's size: bytes, or KiB, MiB, GiB with K, M or G; NONE for no
// limit (0).
std::int64_t UploadLimit(Run& run, const std::string& value) {
  std::string digits = UpCaseStr(value);
  if (digits == "NONE") return 0;
  int shift = 0;
  if (!digits.empty() && (digits.back() == 'K' || digits.back() == 'M' || digits.back() == 'G')) {
    shift = digits.back() == 'K' ? 10 : digits.back() == 'M' ? 20 : 30;
    digits.pop_back();
  }
  // Up to a pebibyte, which no upload comes near.
  std::int64_t count = 0;
  const bool number = digits.size() <= 16 && CheckNum(digits);
  if (number) count = std::stoll(digits);
  if (!number || count < 1 || count > (std::int64_t{1} << (50 - shift))) {
    Show(run, "Error: MAXUPLOAD wants a size in bytes (or with K, M or G) or NONE, not \"" + value +
                  "\"!");
    Terminate(245);
  }
  return count << shift;
}

struct Seen {
  bool Sysop = false, Address = false, Packets = false, Queue = false, Log = false, NetMail = false,
       FTPFeed = false, FTPIn = false, FTPOut = false;
  bool All() const {
    return Sysop && Address && Packets && Queue && Log && NetMail && FTPFeed && FTPIn && FTPOut;
  }
};

}  // namespace

void ReadConfig(Run& run) {
  const std::string path = run.DefaultPath + run.ConfigFName;
  TextReader file(run.host.fs, path);
  if (file.Open() != host::DOS_OK) {
    Show(run, "");
    Show(run, path + " file is missing!");
    Show(run, "Please consult the documentation for help on creating one.");
    Terminate(255);
  }

  int slot = 1;
  run.AddressRec = {};
  bool feedBegin = false;
  Seen seen;
  std::string line;
  while (file.ReadLine(&line)) {
    if (std::size_t semicolon = line.find(';'); semicolon != std::string::npos)
      line.erase(semicolon);

    // The keywords added since (the uploads' collection, the warning for
    // mail nobody collects) count only as a line's first word, and their
    // line is used up here: no line of an older configuration starts with
    // them, and a path in theirs ("/srv/vendor") names no other keyword.
    const std::string first = UpCaseStr(ExtractWords(1, 1, line));
    // The feed's own limit overrides the run's.
    if (first == "MAXUPLOAD") {
      const std::int64_t limit = UploadLimit(run, Trim(Value(line)));
      (feedBegin ? run.Feed(slot).MaxUpload : run.MaxUpload) = limit;
      continue;
    }
    if (first == "SETTLE" || first == "XFERLOG" || first == "STALE") {
      if (feedBegin) {
        Show(run, "Error: " + first + " belongs outside a BEGIN/END block!");
        Terminate(245);
      }
      const std::string value = Trim(Value(line));
      if (first == "XFERLOG") {
        run.TransferLogPath = First(255, value);
        continue;
      }
      if (first == "STALE") {
        if (value.empty() || value.size() > 4 || !CheckNum(value) || std::stoi(value) > 3650) {
          Show(run, "Error: STALE wants a number of days from 0 to 3650, not \"" + value + "\"!");
          Terminate(245);
        }
        run.StaleDays = std::stoi(value);
        continue;
      }
      if (value.empty() || value.size() > 5 || !CheckNum(value) || std::stoi(value) > 86400) {
        Show(run,
             "Error: SETTLE wants a number of seconds from 0 to 86400, not \"" + value + "\"!");
        Terminate(245);
      }
      run.SettleSeconds = std::stoi(value);
      continue;
    }

    // The feed's FTP login, by which its entries in the transfer log are
    // told from another feed's: a keyword of the same kind, but of a block,
    // and its value ("fend") is read as no keyword.
    if (first == "FTPLOGIN") {
      const std::string value = Trim(ExtractWords(2, 255, line));
      if (!feedBegin) {
        Show(run, "Error: FTPLOGIN belongs inside a BEGIN/END block!");
        Terminate(245);
      }
      bool oneWord = !value.empty() && value.size() <= 64;
      for (char c : value) oneWord = oneWord && static_cast<unsigned char>(c) > ' ';
      if (!oneWord) {
        Show(run, "Error: FTPLOGIN wants the feed's FTP login, one word, not \"" + value + "\"!");
        Terminate(245);
      }
      run.Feed(slot).FTPLogin = value;
      continue;
    }

    if (Has(line, "SYSOP")) {
      run.SysopName = ExtractWords(2, 2, line);
      seen.Sysop = true;
    }
    if (Has(line, "NODE") || Has(line, "ADDRESS")) {
      line = Value(line);
      Address a =
          ReadAddress(run, line, "Full 4D FidoNet Address not supplied! Assuming Point = 0.");
      run.Zone = a.zone;
      run.Net = a.net;
      run.Node = a.node;
      run.Point = a.point;
      seen.Address = true;
    }
    if (Has(line, "PKTDIR")) {
      run.PacketPath = Trim(Value(line));
      seen.Packets = true;
    }
    if (Has(line, "QUEDIR")) {
      run.QuePath = Trim(Value(line));
      seen.Queue = true;
    }
    if (Has(line, "LOGFILE")) {
      run.LogFName = Trim(Value(line));
      seen.Log = true;
    }
    if (Has(line, "NETDIR")) {
      run.NetPath = Trim(Value(line));
      seen.NetMail = true;
    }
    if (Has(line, "BEGIN")) {
      if (feedBegin) {
        Show(run, "Error: BEGIN out of sequence! Nested BEGINs not allowed!!");
        Terminate(245);
      }
      if (slot > MAXFEEDS) {
        Show(run, "Error: Too many FTP feeds! At most 50 BEGIN/END blocks are allowed.");
        Terminate(245);
      }
      run.Feed(slot) = FeedRecord{};
      feedBegin = true;
    }
    // Inside a block the line is used up here, so that SEND_CRASH and
    // SEND_IMM, which hold the letters END, do not also close it.
    if (Has(line, "SEND_CRASH") && feedBegin) {
      run.Feed(slot).Send_Crash = true;
      line.clear();
    }
    if (Has(line, "SEND_IMM") && feedBegin) {
      run.Feed(slot).Send_IMM = true;
      line.clear();
    }
    if (Has(line, "END")) {
      if (!feedBegin) {
        Show(run, "Error: END out of sequence! Can't END before BEGIN!!");
        Terminate(245);
      }
      feedBegin = false;
      ++slot;
      if (slot <= MAXFEEDS) run.Feed(slot).Defined = false;
    }
    if (Has(line, "FTPFEED")) {
      if (!feedBegin) {
        Beep(run.host.console);
        Beep(run.host.console);
        Show(run, "");
        Show(run, "FTPFeed Defined outside of a BEGIN/END Block!");
        Show(run, "Please consult the documentation or sample config file");
        Show(run, "Terminating: Errorlevel = 255");
        Terminate(255);
      }
      FeedRecord& feed = run.Feed(slot);
      line = Value(line);
      Address a = ReadAddress(run, line,
                              "Full 4D FidoNet FTP Feed Address not supplied! Assuming Point = 0.");
      feed.FTPZone = a.zone;
      feed.FTPNet = a.net;
      feed.FTPNode = a.node;
      feed.FTPPoint = a.point;
      // The own point as read so far decides the form of the queue name.
      line = QName('T', feed.FTPZone, feed.FTPNet, feed.FTPNode, feed.FTPPoint, run.Point);
      feed.FTPFName = line.substr(2);
      feed.Defined = true;
      seen.FTPFeed = true;
    }
    if (Has(line, "FTPIN")) {
      std::string value = TrimPath(Trim(Value(line)));
      if (feedBegin) {
        run.Feed(slot).FTPInPath = First(242, value);
      } else {
        run.FTPInPath = value;
      }
      seen.FTPIn = true;
    }
    if (Has(line, "FTPOUT") && feedBegin) {
      run.Feed(slot).FTPOutPath = First(242, TrimPath(Trim(Value(line))));
      run.Feed(slot).Defined = true;
      seen.FTPOut = true;
    }
  }
  file.Close();

  if (!seen.All()) {
    Show(run, "");
    Show(run, "Error: Configuration file missing information!");
    Show(run, " Used: " + path);
    Show(run, "       Please consult the documentation for help on making it complete.");
    Terminate(254);
  }
}

}  // namespace kestrix
