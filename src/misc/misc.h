// The program's own text and number helpers. Texts are CP437 bytes of at most
// 255 characters; positions count from 1 where the callers say so.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "toolkit/strings.h"

namespace kestrix {

// Blanks at the start are skipped; then an optional sign; then decimal digits,
// or "$" and hexadecimal digits. Anything else, a trailing blank included,
// gives 0; so does a value outside -32768 to 32767.
std::int16_t StrToNum(std::string_view s);

// The same reading, telling whether the text was a number in range.
bool ParseNum(std::string_view s, std::int16_t* value);

// True when the text has the form of a number, whatever its size; the value
// is exact within -65536 to 65536 and held at those bounds beyond them.
bool IsNumberForm(std::string_view s, std::int32_t* value);

// N in decimal, right-aligned in at least W characters, the padding made of
// "0"; at most 10 characters.
std::string IntStr(std::int16_t n, int width);

// Blanks removed at both ends.
std::string Trim(std::string_view s);

// True when S is not empty and all digits.
bool CheckNum(std::string_view s);

// Letters a to z in capitals; every other character unchanged.
std::string UpCaseStr(std::string_view s);

// One trailing backslash removed.
std::string TrimPath(std::string_view s);

// Word N (from 1) of S: a word begins at any character other than a blank and
// ends at a blank or a ";". Empty text when there is no word N.
std::string WordStr(std::string_view s, int n);

}  // namespace kestrix
