// Cutting FidoNet address text zone:net/node.point into its parts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrix {

// The text before the first ":".
std::string GetZone(std::string_view gz);
// After the first ":" (if any), the text before the first "/".
std::string GetNet(std::string_view gn);
// After the first "/" (if any), the text before the first "." or all of it.
std::string GetNode(std::string_view gn);
// The text after the first "."; the whole text when it holds none.
std::string GetPoint(std::string_view gp);

// An address written back: zone:net/node.point in decimal, the point always
// written, also when it is 0.
std::string AddressText(std::uint16_t zone, std::uint16_t net, std::uint16_t node,
                        std::uint16_t point);

}  // namespace kestrix
