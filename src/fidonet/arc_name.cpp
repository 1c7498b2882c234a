/*
 * Joins two 16-bit differences, net first, as the hexadecimal text that Hex produces.
 */
#include "fidonet/arc_name.h"

namespace kestrix {

std::string Hex(std::uint16_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s(4, '0');
  // Fills from the right, since n & 0xF yields the lowest digit first.
  for (int i = 3; i >= 0; --i, n = static_cast<std::uint16_t>(n >> 4)) s[static_cast<std::size_t>(i)] = kDigits[n & 0xF];
  return s;
}

std::string ArcName(const ArchiveName& arcN) {
  return Hex(static_cast<std::uint16_t>(arcN.MyNet - arcN.HisNet)) +
         Hex(static_cast<std::uint16_t>(arcN.MyNode - arcN.HisNode));
}

}  // namespace kestrix
