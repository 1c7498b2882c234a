// Code page 437, the character set of the program's texts.
#pragma once

#include <string>
#include <string_view>

namespace kestrix::host {

extern const char16_t kCp437[256];

std::string Cp437ToUtf8(std::string_view text);
std::u16string Cp437ToUtf16(std::string_view text);
// Host text back to CP437; a character CP437 lacks becomes "?".
std::string Utf16ToCp437(std::u16string_view text);

}  // namespace kestrix::host
