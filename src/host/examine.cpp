// What every file system can tell of an upload: the file as Stat sees it.
// Hosts that can see more (a link, a second name, another program writing)
// override it. And what every file system can tell of a listing.
#include "host/host.h"

#include <utility>

namespace kestrix::host {

int FileSystem::Examine(const std::string& path, Examined* examined) {
  *examined = Examined{};
  if (int err = Stat(path, &examined->info)) return err;
  examined->regular = !examined->info.directory;
  return DOS_OK;
}

}  // namespace kestrix::host

namespace kestrix::host {
namespace {

// Find's entries, each under its own name.
class FoundAsSurveyed : public DirSearch {
 public:
  explicit FoundAsSurveyed(std::unique_ptr<DirSearch> found) : found_(std::move(found)) {}
  bool Next(DirEntry* entry) override {
    if (!found_->Next(entry)) return false;
    entry->stored = entry->name;
    entry->reach = Reach::Exact;
    entry->alike.clear();
    return true;
  }

 private:
  std::unique_ptr<DirSearch> found_;
};

}  // namespace

int FileSystem::Survey(const std::string& directory, std::unique_ptr<DirSearch>* entries) {
  *entries = std::make_unique<FoundAsSurveyed>(Find(directory + "\\*.*"));
  return DOS_OK;
}

}  // namespace kestrix::host
