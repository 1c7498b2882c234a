// One run of the program: its state, the run sequence and its end.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fidonet/arc_name.h"
#include "host/host.h"
#include "kestrix/version.h"

namespace kestrix {

class Batch;

inline constexpr std::string_view PrgName = "KESTRIX";
inline constexpr std::string_view CompileDate = "April 6, 1996";
inline constexpr std::string_view DefConfigFName = "KESTRIX.CFG";
inline constexpr std::string_view Author = "the KESTRIX team";
inline constexpr std::string_view RightsNotice =
    "Copyright (C) 1996-2026 the KESTRIX team. All rights reserved.";

inline constexpr int MAXFEEDS = 50;

// A directory as the host told it when the run began: its identity (device
// and inode; on Windows the volume serial and the file index), or the DOS
// error of the look. An inode of 0 is no identity: some hosts give none (a
// network redirector), and such a directory is known by its text alone.
struct DirIdentity {
  int looked = host::DOS_PATH_NOT_FOUND;  // DOS_OK: a directory was there
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool link = false;  // the path's last name is a symbolic link to it
};

// One FTP feed: a link whose mail leaves by FTP instead of by a call.
struct FeedRecord {
  bool Defined = false;
  bool Send_Crash = false;  // crash items are exported too
  bool Send_IMM = false;    // immediate items are exported too
  std::uint16_t FTPZone = 0;
  std::uint16_t FTPNet = 0;
  std::uint16_t FTPNode = 0;
  std::uint16_t FTPPoint = 0;
  std::string FTPOutPath;  // where its mail is copied, no trailing backslash
  std::string FTPInPath;   // where it uploads its mail (collected with -I)
  std::string FTPFName;    // queue base name, 00106I.005
  DirIdentity FTPInHeld;   // its FTPIN as the run began (kestrix/inbounds.h)
  // The largest upload collected from it (MAXUPLOAD in its block), in
  // bytes; 0: no limit; -1: the run's.
  std::int64_t MaxUpload = -1;
  std::string FTPLogin;  // its login in the FTP server's transfer log; empty: not known
};

// Everything one run knows. Stages get it by reference; nothing of a run
// lives anywhere else, so a run can be repeated in one process.
struct Run {
  explicit Run(host::Host& h) : host(h) {}

  host::Host& host;

  // Run flags: false at start, only ever set to true.
  bool Debug = false;         // -D: extra console lines
  bool LogDebug = false;      // -V: extra log lines
  bool TestMode = false;      // -T: copy, but delete and change nothing
  bool Collect = false;       // -I: take the feeds' uploads into the FTPIN
  bool Status = false;        // -S: show what waits for each feed, change nothing
  bool StatusJson = false;    // -SJSON: the same as JSON, and nothing else on the console
  bool Check = false;         // -K: read and check the configuration, change nothing
  bool DidSomething = false;  // an item was exported
  bool Warnings = false;      // a problem that did not stop the run

  // -K: the errorlevel of the first configuration error found; 0: none yet.
  int CheckErrorlevel = 0;

  std::string DefaultPath;  // where the configuration is looked for: empty or ending in "\"
  std::string ConfigFName;

  // From the configuration.
  std::string SysopName;
  std::uint16_t Zone = 0, Net = 0, Node = 0, Point = 0;  // this system's address
  std::string PacketPath;                                // D'Bridge's packet directory
  std::string QuePath;                                   // D'Bridge's outbound queue directory
  std::string LogFName;                                  // the activity log; empty: standard output
  std::string NetPath;                                   // the netmail directory
  std::string FTPInPath;  // this system's inbound: where -I puts the feeds' uploads
  DirIdentity FTPInHeld;  // that inbound as the run began
  // The collection of the feeds' uploads: how long an upload must have
  // stood unchanged (SETTLE, seconds), and the FTP server's transfer log
  // (XFERLOG; empty: none).
  int SettleSeconds = 120;
  std::string TransferLogPath;
  // The age in days past which what waits uncollected in a feed's FTPOUT
  // is warned about (STALE); -1: never.
  int StaleDays = -1;
  // The largest upload collected (MAXUPLOAD outside a block), in bytes; 0: no limit.
  std::int64_t MaxUpload = 0;

  // Slot I of the feed table is AddressRec[I - 1].
  std::array<FeedRecord, MAXFEEDS> AddressRec{};
  FeedRecord& Feed(int slot) { return AddressRec[static_cast<std::size_t>(slot - 1)]; }
  const FeedRecord& Feed(int slot) const { return AddressRec[static_cast<std::size_t>(slot - 1)]; }

  // The queue export stage: whether it has tried to export anything, and
  // the two systems whose ArcMail names are being made.
  bool XProcessed = false;
  ArchiveName ArcN{};

  // From the netmail directory scan.
  std::int32_t ActiveMsgs = 0, LowMsg = 0, HighMsg = 0;

  // The hand-offs made but not yet committed (kestrix/batch.h); none outside
  // the export stages.
  Batch* batch = nullptr;
  // While a batch waits for its commit, log and console lines are held back,
  // so that no line reports an export before it has happened; the commit
  // writes them in order. A held log line has its date and time already.
  struct HeldLine {
    bool log;       // a whole stamped log line; else console text
    bool endsLine;  // console: the text ends its line
    std::string text;
    // The step of the batch the line is about: the line is written only if
    // that step is made.
    std::optional<std::size_t> about;
    int priority = 0;  // console: the line's, as Show was given it
  };
  bool Holding = false;
  std::optional<std::size_t> HoldAbout;  // what the lines said now are about
  std::vector<HeldLine> Held;
};

// The slots in use: 1 up to the first slot not defined, at most MAXFEEDS.
int FeedCount(const Run& run);

// Ends the run at once with errorlevel n (its low 8 bits reach the caller).
// It writes nothing: the caller has said what it had to say.
struct Termination {
  int errorlevel;
};
[[noreturn]] void Terminate(int n);

// Console lines without date or time. A console that cannot be written to is
// an unhandled failure. The priority a log collector files the line by
// (kError, kWarning, kInfo) is the one given, or by default the one its own
// words tell (LinePriority, kestrix/log.h); only a line's first part has one.
inline constexpr int kError = 3, kWarning = 4, kInfo = 6;
void Show(Run& run, std::string_view text, int priority = 0);
void ShowPart(Run& run, std::string_view text, int priority = 0);  // without ending the line
void ShowEnd(Run& run);                                            // ends the line

// The default path and configuration name, before the command line.
void StartupDefaults(Run& run, std::string_view programPath);

// 0 when something was exported cleanly, 1 with warnings, 2 when nothing was.
int FinalErrorlevel(const Run& run);

// The errorlevel of a runtime error: its number, except that a number that
// would end as 0, 1 or 2 (2, file not found) ends with 250, so that no
// runtime error reads as an export, a warning or "nothing to do".
int RuntimeErrorlevel(int code);

// Runs the whole program for the given parameters and returns its errorlevel.
int RunKestrix(const std::vector<std::string>& args, host::Host& host);

}  // namespace kestrix
