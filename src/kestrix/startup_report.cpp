/*
 * Writes out what the configuration and the netmail scan have left in the run. RunSequence calls
 * it once the log is open and the scan is done; called earlier, its last lines would show the
 * zeros a run starts with.
 */
#include "kestrix/startup_report.h"

#include "fidonet/address.h"
#include "kestrix/log.h"
#include "toolkit/strings.h"

namespace kestrix {

void StartupReport(Run& run) {
  Log(run, std::string(55, '*'));
  Log(run, "Begin");
  Report(run,
         "Operating as node..............: " + AddressText(run.Zone, run.Net, run.Node, run.Point));
  Report(run, "System Operator................: " + run.SysopName);
  // Given to Show alone, so this line is for the console and not the log. An empty name, which
  // means standard output, leaves nothing after the colon.
  Show(run, "Log file.......................: " + run.LogFName);
  Report(run, "Network mail path..............: " + run.NetPath);
  Report(run, "D'Bridge Packet path...........: " + run.PacketPath);
  Report(run, "D'Bridge outbound queue path...: " + run.QuePath);
  if (!run.FTPInPath.empty()) Report(run, "FTP inbound path...............: " + run.FTPInPath);

  for (int slot = 1; slot <= FeedCount(run); ++slot) {
    const FeedRecord& feed = run.Feed(slot);
    // Two places are enough for MAXFEEDS, so the dots of slots 9 and 10 line up.
    Report(run, "FTP Feed address #" + PadRight(Int_to_Str(slot), 2, ' ') + " ..........: " +
                    AddressText(feed.FTPZone, feed.FTPNet, feed.FTPNode, feed.FTPPoint));
    Report(run, "FTP outbound path..............: " + feed.FTPOutPath);
    if (!feed.FTPInPath.empty()) Report(run, "FTP inbound path...............: " + feed.FTPInPath);
    Detail(run, "D'Bridge outbound queue name...: " + feed.FTPFName);
    if (feed.Send_Crash) Report(run, "Messages marked CRASH will be sent.");
    if (feed.Send_IMM) Report(run, "Messages marked IMMediate will be sent.");
  }
  Show(run, "");

  // The console line is begun, the log line written, and only then is the
  // console line finished, with the number range when there is one.
  std::string count =
      "Network mail directory contains: " + Int_to_Str(run.ActiveMsgs) + " messages";
  ShowPart(run, count);
  Log(run, count);
  // With 12 messages from 3 to 40 the console gets a single line ending "12 messages numbered 3 to
  // 40.", while the log gets two. A HighMsg of 0 leaves the range out.
  if (run.HighMsg > 0) {
    std::string range = Int_to_Str(run.LowMsg) + " to " + Int_to_Str(run.HighMsg) + ".";
    ShowPart(run, " numbered " + range);
    ShowEnd(run);
    Show(run, "");
    Log(run, "  numbered " + range);
  } else {
    ShowEnd(run);
  }
}

}  // namespace kestrix
