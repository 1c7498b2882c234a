#include "kestrix/history.h"

#include "host/io_error.h"
#include "kestrix/batch.h"
#include "kestrix/log.h"
#include "toolkit/files.h"
#include "toolkit/textfile.h"

namespace kestrix {

char FileNum(char n) {
  std::size_t at = ExtNum.find(n);
  if (at == std::string_view::npos || at + 1 == ExtNum.size()) return ExtNum[0];
  return ExtNum[at + 1];
}

History ReadHistory(Run& run, const std::string& arcFName) {
  History h;
  h.Day = std::string(DayStr[run.host.clock.Now().weekday % 7].substr(0, 2));
  const std::string path = run.DefaultPath + arcFName + ".INF";
  // Another feed of this batch (the same two nets and nodes) moved it on.
  if (run.batch && run.batch->Changes(path)) run.batch->Commit();
  TextReader file(run.host.fs, path);
  const int err = file.Open();
  // A feed that never had a bundle has no history yet: no name was handed
  // out, so 1 is right and nothing is amiss. One that is there and cannot be
  // read may hide names already given today.
  if (err == host::DOS_FILE_NOT_FOUND) return h;
  if (err != host::DOS_OK) {
    Show(run, "");
    Report(run, "Warning: Unable to open " + path + "!",
           "Warning: Unable to retrieve ArcMail History Information!");
    run.Warnings = true;
    return h;
  }
  std::string line;
  file.ReadLine(&line);
  file.Close();
  // A third character that is no sequence character starts the day afresh.
  if (line.size() >= 3 && line.compare(0, 2, h.Day) == 0 &&
      ExtNum.find(line[2]) != std::string_view::npos)
    h.XNum = FileNum(line[2]);
  return h;
}

void StoreHistory(Run& run, const std::string& arcFName, const History& history) {
  const std::string path = run.DefaultPath + arcFName + ".INF";
  host::FileSystem& fs = run.host.fs;
  // Replaced in one step: a history cut short by a power cut would start the
  // day's names again at 1.
  // The batch looks at the file itself before it stages its content.
  host::EntryInfo info;
  bool readOnly = !run.batch && fs.Stat(path, &info) == host::DOS_OK &&
                  (info.readOnly || info.directory);
  std::uint8_t result = COPY_NO_TARGET;
  // With the batch: in place once the bundles are published, and before
  // their sources go; a run that stops before then hands out the same names
  // again, for bundles that never went.
  const std::string line = history.Day + history.XNum + "\r\n";
  const std::vector<std::string> failed = {"Warning: Unable to rewrite " + path + "!",
                                           "Warning: Unable to store ArcMail History Information!"};
  if (!readOnly)
    result = run.batch ? run.batch->StageReplace(path, line, failed) : ReplaceFile(fs, path, line);
  if (result == COPY_DISK_FULL) throw host::IoError{host::DOS_DISK_WRITE_ERROR, "write " + path};
  if (result != COPY_OK) {
    Show(run, "");
    Report(run, failed[0], failed[1]);
    run.Warnings = true;
  }
}

}  // namespace kestrix
