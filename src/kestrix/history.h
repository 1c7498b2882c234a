// The ArcMail history of a feed: the weekday and sequence character of the
// last bundle name handed out, so that no name is given twice on one
// weekday, across runs too. One small file per base name, in DefaultPath.
#pragma once

#include <string>
#include <string_view>

#include "kestrix/run.h"

namespace kestrix {

inline constexpr std::string_view DayStr[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
inline constexpr std::string_view ExtNum = "123456789abcdefghijklmnopqrstuvwxyz";

// The sequence character after N; after z comes 1 again.
char FileNum(char n);

struct History {
  std::string Day;  // two letters, Mo
  char XNum = '1';  // the next sequence character to try
};

// Today's weekday and the first sequence character to try. Without a history
// the names start at 1; a history that is there but cannot be opened is a
// warning, and they start at 1 too.
History ReadHistory(Run& run, const std::string& arcFName);

// Stores Day and XNum as the history; a file that cannot be made is a warning.
void StoreHistory(Run& run, const std::string& arcFName, const History& history);

}  // namespace kestrix
