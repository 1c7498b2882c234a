// D'Bridge's queue names: a kind letter, a hyphen and the destination's
// address in base 36, T-00106I.005 for 1:234/5.
#pragma once

#include <cstdint>
#include <string>

namespace kestrix {

// Three base-36 digits, most significant first, leading zeros written.
std::string base36(std::uint16_t n);

// The queue name of an address. A system that is itself a point (ownPoint not
// 0) names its queues after the destination's point alone.
std::string QName(char kind, std::uint16_t qZone, std::uint16_t qNet, std::uint16_t qNode,
                  std::uint16_t qPoint, std::uint16_t ownPoint);

}  // namespace kestrix
