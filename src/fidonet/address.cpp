#include "fidonet/address.h"

#include "misc/misc.h"

namespace kestrix {

namespace {

// The text before the first `sep`; empty when there is none, since the part
// it would close is missing.
std::string Before(std::string_view s, char sep) {
  std::size_t at = s.find(sep);
  return at == std::string_view::npos ? std::string() : std::string(s.substr(0, at));
}

// The text after the first `sep`; all of it when there is none.
std::string_view After(std::string_view s, char sep) {
  std::size_t at = s.find(sep);
  return at == std::string_view::npos ? s : s.substr(at + 1);
}

}  // namespace

std::string GetZone(std::string_view gz) {
  return Cut255(Before(gz, ':'));
}

std::string GetNet(std::string_view gn) {
  return Cut255(Before(After(gn, ':'), '/'));
}

std::string GetNode(std::string_view gn) {
  std::string_view rest = After(gn, '/');
  return Cut255(std::string(rest.substr(0, rest.find('.'))));
}

std::string GetPoint(std::string_view gp) {
  return Cut255(std::string(After(gp, '.')));
}

std::string AddressText(std::uint16_t zone, std::uint16_t net, std::uint16_t node,
                        std::uint16_t point) {
  return std::to_string(zone) + ":" + std::to_string(net) + "/" + std::to_string(node) + "." +
         std::to_string(point);
}

}  // namespace kestrix
