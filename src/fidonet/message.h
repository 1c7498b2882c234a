// A stored netmail message (*.MSG): a 190-byte header, little-endian, then
// the text. Only the attribute word is ever looked at or changed; every other
// byte of the header is written back exactly as it was read.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "host/host.h"

namespace kestrix {

inline constexpr std::size_t MSGHEADER_SIZE = 190;

// The header's fields: offset and width in bytes.
struct MsgField {
  std::size_t offset, width;
};
inline constexpr MsgField WhoFrom{0, 36}, WhoTo{36, 36}, Subj{72, 72}, Date{144, 20},
    TimesRead{164, 2}, Dest_Node{166, 2}, Orig_Node{168, 2}, Cost{170, 2}, Orig_Net{172, 2},
    Dest_Net{174, 2}, Dest_Zone{176, 2}, Orig_Zone{178, 2}, Dest_Point{180, 2}, Orig_Point{182, 2},
    ReplyNum{184, 2}, Attrib{186, 2}, NextReply{188, 2};

// The attribute flags; flag k is bit k of the attribute word.
enum NetFlag : int {
  PRIVATE,
  CRASH,
  READ,
  SENT,
  F_ATTACH,
  FORWARDED,
  ORPHAN,
  KILL,
  LOCAL,
  HOLD,
  UNKNOWN,
  FILE_REQ,
  RETURN_REQ,
  RETURN_REC,
  AUDIT,
  UPDATE_REQ
};

// A set of attribute flags, with the layout of the attribute word.
struct NetOpt {
  std::uint16_t bits = 0;
  bool Has(NetFlag f) const { return (bits >> f) & 1u; }
  void Add(NetFlag f) { bits = static_cast<std::uint16_t>(bits | (1u << f)); }
};

// Attribute masks. (A leading underscore and a capital would be a name the
// C++ implementation keeps for itself, hence the MASK_ prefix.)
inline constexpr std::uint16_t MASK_Private = 0x0001, MASK_Crash = 0x0002, MASK_Recvd = 0x0004,
                               MASK_Sent = 0x0008, MASK_File = 0x0010, MASK_Forward = 0x0020,
                               MASK_Orphan = 0x0040, MASK_KillSent = 0x0080, MASK_Local = 0x0100,
                               MASK_Hold = 0x0200, MASK_Freq = 0x0800;

struct MsgRecord {
  std::array<std::uint8_t, MSGHEADER_SIZE> raw{};

  std::uint16_t Word(MsgField f) const {
    return static_cast<std::uint16_t>(raw[f.offset] | (raw[f.offset + 1] << 8));
  }
  void SetWord(MsgField f, std::uint16_t value) {
    raw[f.offset] = static_cast<std::uint8_t>(value & 0xFF);
    raw[f.offset + 1] = static_cast<std::uint8_t>(value >> 8);
  }
  // A text field up to its first NUL.
  std::string Text(MsgField f) const;

  NetOpt Options() const { return NetOpt{Word(Attrib)}; }
  bool IsKillSent() const { return (Word(Attrib) & MASK_KillSent) != 0; }
  void MarkSent() { SetWord(Attrib, static_cast<std::uint16_t>(Word(Attrib) | MASK_Sent)); }
};

// Why a header could not be read.
enum class HeaderStatus { Ok, Missing, CannotOpen, TooShort };

// Reads the header of a stored message, opened for read and write, and
// (when asked) what the open file is. A file that is shorter than a header
// is not read into one. A read that fails outright throws host::IoError.
HeaderStatus ReadHeader(host::FileSystem& fs, const std::string& path, MsgRecord* header,
                        host::EntryInfo* info = nullptr);

// Writes the header back at the start of the file and syncs it; the file
// keeps its length and its text. Every failure is unhandled.
void WriteHeader(host::FileSystem& fs, const std::string& path, const MsgRecord& header);

// Through one open: reads the header, and if `still` says the message is
// still the one meant, writes it back with its sent bit set, unsynced (the
// caller flushes it with others). True when it was marked; a write that
// fails is unhandled.
bool MarkSentIf(host::FileSystem& fs, const std::string& path,
                const std::function<bool(const MsgRecord&, const host::EntryInfo&)>& still);

// Through one open: reads the header, and if `still` says the message is
// still the one meant, deletes the message file while it is open (so that
// what was looked at is what goes). True when it was deleted; a delete
// that fails is unhandled.
bool KillIf(host::FileSystem& fs, const std::string& path,
            const std::function<bool(const MsgRecord&, const host::EntryInfo&)>& still);

// Deletes the message file; every failure is unhandled.
void KillMessage(host::FileSystem& fs, const std::string& path);

}  // namespace kestrix
