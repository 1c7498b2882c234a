// What a feed's uploads must be before they are taken into the mailer's
// inbound: files under names a DOS mailer can use, not a client's or a
// server's temporaries, whole where their format shows their end, and
// complete in the FTP server's transfer log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrix {

// A name an FTP client or server writes an upload under before it is whole:
// hidden (ProFTPD's ".in.NAME.", lftp's and this program's own), or ending
// in ".filepart" or ".part".
bool UploadTemporaryName(std::string_view name);

// What DOS makes of a name: a file's name it can take (at most eight
// characters, an optional dot and at most three more, none of them one that
// DOS refuses in a name), or not.
enum class DosName {
  Usable,
  Device,    // a device's (CON, NUL, AUX.PKT...): DOS opens the device, whatever the extension
  Deleted,   // starting with byte E5, FAT's mark of a deleted entry
  Unusable,  // too long, or with a character DOS refuses
};
DosName JudgeDosName(std::string_view name);
inline bool DosUsableName(std::string_view name) {
  return JudgeDosName(name) == DosName::Usable;
}

// A name of an ArcMail bundle: a base name, a full stop, the first two
// letters of a weekday and one sequence character ("0000FFFC.MO1").
bool BundleName(std::string_view name);

// What the format of an upload says of its end.
enum class Wholeness {
  Whole,    // it ends as its format ends
  Cut,      // it stops short of its end: still being sent, or cut off
  Unknown,  // its format shows no end (or it is of no format known here)
};

// Judged from its name, its size and its last bytes (at most the last
// 65,557, the most a ZIP archive's end record can lie from its end; `tail`
// is all of a smaller file). A ".PKT" is whole with at least its 58-byte
// header and its two zero bytes at the end; a bundle that is a ZIP archive
// (its first bytes `head`) is whole with its end-of-central-directory
// record where the record says it is.
Wholeness UploadWholeness(std::string_view name, std::int64_t size, std::string_view head,
                          std::string_view tail);

// The part of the file's end that UploadWholeness needs.
inline constexpr std::int64_t kUploadTailBytes = 22 + 65535;

// One line of an FTP server's transfer log in the xferlog format (vsftpd
// with xferlog_std_format, ProFTPD's TransferLog, Pure-FTPd's AltLog
// xferlog:): the file's path as the server resolved it
// (ResolvedTransferLogPath), its direction ('i' an upload, 'o' a download,
// 'd' a delete) and its completion status ('c' complete, 'i' incomplete).
// Nothing for a line that is not one. `when` is the line's date and time in
// seconds since 1970 by the calendar, as the server's clock (its local
// time) showed them, -1 when they cannot be read: the difference of two is
// their distance, across month and year ends.
struct TransferLogEntry {
  std::string path;
  char direction = 0;
  char status = 0;
  std::string user;
  std::int64_t when = -1;
};
std::optional<TransferLogEntry> ParseTransferLogLine(std::string_view line);

// Days from 1970-01-01 to the day of the Gregorian calendar (`month` 1 to
// 12); a day past its month's end counts on into the next.
std::int64_t DaysFromCivil(std::int64_t year, int month, int day);

// A path as the server logged it, with "." and ".." resolved as the server
// did ("/out/../in/X.TIC" is "/in/X.TIC"; ".." at the root stays there) and
// no empty names: always from "/", "/" alone for the root. vsftpd logs the
// client's argument after its working directory.
std::string ResolvedTransferLogPath(std::string_view path);

// The last name of a path as a transfer log writes it ("/in/X.PKT").
std::string_view TransferLogName(std::string_view path);

}  // namespace kestrix
