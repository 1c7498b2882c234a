#include "fidonet/queue_name.h"

namespace kestrix {

namespace {

constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

}  // namespace

std::string base36(std::uint16_t n) {
  // Three digits reach only 46655; a larger number (a negative one stored
  // unsigned) keeps the low part of its top digit rather than leaving the name.
  std::string out(3, '0');
  out[0] = kDigits[(n / 1296) % 36];
  out[1] = kDigits[(n % 1296) / 36];
  out[2] = kDigits[n % 36];
  return out;
}

std::string QName(char kind, std::uint16_t qZone, std::uint16_t qNet, std::uint16_t qNode,
                  std::uint16_t qPoint, std::uint16_t ownPoint) {
  std::string name(1, kind);
  // A point system's D'Bridge names its queues after the destination's point
  // alone; zone, net and node play no part then.
  if (ownPoint != 0) return name + "-POINT." + base36(qPoint);
  return name + "-" + base36(qZone) + base36(qNet) + "." + base36(qNode);
}

}  // namespace kestrix
