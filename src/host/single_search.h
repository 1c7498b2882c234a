// A search for one name without wildcards: at most one entry.
#pragma once

#include <optional>
#include <utility>

#include "host/host.h"

namespace kestrix::host {

class SingleSearch : public DirSearch {
 public:
  explicit SingleSearch(std::optional<DirEntry> entry) : entry_(std::move(entry)) {}
  bool Next(DirEntry* entry) override {
    if (!entry_) return false;
    *entry = std::move(*entry_);
    entry_.reset();
    return true;
  }

 private:
  std::optional<DirEntry> entry_;
};

}  // namespace kestrix::host
