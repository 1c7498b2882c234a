#include "kestrix/cmdline.h"

#include "host/dos_text.h"
#include "toolkit/files.h"
#include "toolkit/strings.h"

namespace kestrix {
namespace {

[[noreturn]] void Help(Run& run) {
  static constexpr std::string_view kHelp[] = {
      "",
      "KESTRIX command-line options",
      "",
      "  -C = Config Filename (Default = KESTRIX.CFG)",
      "  -D = Debug mode",
      "  -H = Help (You're reading it!)",
      "  -I = Inbound: collect the feeds' uploads into FTPIN",
      "  -K = Check the configuration and its directories; change nothing",
      "  -P = Path to config file",
      "  -S = Status: what waits for each feed (-SJSON: for scripts)",
      "  -T = Test Mode (Does NOT Delete/Kill Messages or Files)",
      "  -V = Verbose Logging (Logs DEBUG info)",
      "",
      "Example: KESTRIX -PC:\\DB -CHILLCOVE.CFG -D -T",
      "",
      "",
  };
  for (std::string_view line : kHelp) Show(run, line);
  Terminate(0);
}

}  // namespace

void ProcessCommandLine(Run& run, const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    std::string param = Upper(arg);
    // The forms a user of today types for help or the version; an export run
    // must never start from them.
    if (param == "--HELP" || param == "-?" || param == "/?") Help(run);
    if (param == "--VERSION") Terminate(0);  // the banner is already out
    if (param.size() < 2 || (param[0] != '-' && param[0] != '/')) continue;
    std::string argument = param.substr(2);
    switch (param[1]) {
      case 'C':
        run.ConfigFName = argument;
        break;
      case 'D':
        run.Debug = true;
        break;
      case 'H':
        Help(run);
      case 'I':
        run.Collect = true;
        break;
      case 'K':
        run.Check = true;
        break;
      case 'P':
        run.DefaultPath = argument;
        // Ended with the path's own separator: the paths made from it are
        // written in one style.
        if (!argument.empty() && !host::IsDosSeparator(argument.back()))
          run.DefaultPath += PathSeparator(argument);
        break;
      case 'S':
        run.Status = true;
        run.StatusJson = argument == "JSON";
        break;
      case 'T':
        run.TestMode = true;
        break;
      case 'V':
        run.LogDebug = true;
        break;
      default:
        break;
    }
  }
}

}  // namespace kestrix
