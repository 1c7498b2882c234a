// The activity log, and the way every stage reports: to log a text is to
// write it as one stamped line, to show it is to write it to the console, to
// report it is to do both, log first.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kestrix/run.h"

namespace kestrix {

// Stands between a source and a destination in export and detail lines.
inline constexpr std::string_view ARROW = " \x10 ";

// Text from outside (a name a feed chose, a path an FTP server logged) as a
// log or console line may carry it: every byte that is no character to
// show there (0x00-0x1F and 0x7F, which would end a line, move the cursor
// or colour a terminal, and 0xFF, CP437's blank that no reader tells from a
// space) becomes "<XX>", its value in hexadecimal capitals, and so does
// "<" itself. DOS takes neither "<" nor ">" in a name, so an escape is never
// a name's own characters; the rest of CP437, its upper half too, stays.
std::string Printable(std::string_view outside);

// The priority a console line's own words tell: kError for a line that
// starts "Error", "Runtime error" or "Terminating", or says a file is
// missing; kWarning for one that starts "Warning" (in any case) or
// "Unable to", or speaks of an error; kInfo for the rest.
int LinePriority(std::string_view text);

// Appends one line, MM/DD/YY HH:MM:SS, two blanks and the text, cut at 255
// characters. The file is opened and closed around the line, so every line
// written is on disk whatever happens next. An empty LogFName writes the
// stamped line to standard output. Every failure is unhandled.
void Outlog(Run& run, char style, char entryType, std::string_view s);
inline void Log(Run& run, std::string_view s) {
  Outlog(run, 'D', ' ', s);
}

// Writes the lines held back while a batch waited for its commit, in the
// order they were made, and stops holding.
void ReleaseHeld(Run& run);

// Opens the log at the start of a run, creating it with its header when it
// does not exist yet.
void OpenLog(Run& run);

// Logs the text, then shows it.
void Report(Run& run, std::string_view s);

// Two texts in a row: both logged, then both shown, the second with the
// first's priority (the second line of a warning is the warning's).
void Report(Run& run, std::string_view first, std::string_view second);

// A detail line: logged with -V, shown with -D.
void Detail(Run& run, std::string_view s);

// Stops the run: an empty console line, the lines logged with "Exiting with
// errorlevel = N" after them, the lines shown, and the run ended with N.
[[noreturn]] void StopRun(Run& run, const std::vector<std::string>& lines, int errorlevel);

}  // namespace kestrix
