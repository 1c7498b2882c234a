/*
 * Takes a running minimum, maximum and count from one directory listing, by file names alone.
 */
#include "kestrix/netmail.h"

#include "misc/misc.h"

namespace kestrix {

void FindHighMsg(Run& run) {
  run.HighMsg = 0;
  // Starts at the largest 16-bit value so that real numbers lower it: 12.MSG and 7.MSG leave 7.
  run.LowMsg = 0x7FFF;
  run.ActiveMsgs = 0;
  auto search = run.host.fs.Find(run.NetPath + "\\*.MSG");
  host::DirEntry entry;
  while (search->Next(&entry)) {
    std::string number = entry.name.substr(0, entry.name.find(".MSG"));
    std::int16_t n = 0;
    // A number above 32767 is no message number of this system.
    if (!CheckNum(number) || !ParseNum(number, &n)) continue;
    if (n > run.HighMsg) run.HighMsg = n;
    if (n < run.LowMsg) run.LowMsg = n;
    ++run.ActiveMsgs;
  }
  if (run.ActiveMsgs == 0) run.LowMsg = 0;
}

}  // namespace kestrix
