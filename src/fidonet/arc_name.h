// ArcMail bundle base names: the differences of the two systems' net and
// node numbers, as eight hexadecimal digits.
#pragma once

#include <cstdint>
#include <string>

namespace kestrix {

struct ArchiveName {
  std::uint16_t MyNet = 0;
  std::uint16_t MyNode = 0;
  std::uint16_t HisNet = 0;
  std::uint16_t HisNode = 0;
};

// Four hexadecimal digits in small letters, leading zeros written.
std::string Hex(std::uint16_t n);

// Hex(MyNet - HisNet) then Hex(MyNode - HisNode), each difference taken
// modulo 65536.
std::string ArcName(const ArchiveName& arcN);

}  // namespace kestrix
