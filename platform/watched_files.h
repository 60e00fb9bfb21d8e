#pragma once

// For tests: the PC's files with every whole-file write kept (path and bytes), and writes
// refused on demand.

#include <string>
#include <utility>
#include <vector>

#include "platform/forwarding_files.h"

namespace platform {

class WatchedFiles final : public platform::ForwardingFiles {
 public:
  using ForwardingFiles::ForwardingFiles;

  mutable std::vector<std::pair<std::string, std::string>> writes;
  bool refuseWrites = false;

  base::Result<> Write(std::string_view p, std::string_view bytes, platform::Access a,
                       platform::Flush flush = platform::Flush::Cached) const override {
    writes.emplace_back(std::string(p), std::string(bytes));
    if (refuseWrites) return base::Fail("disk full");
    return to_.Write(p, bytes, a, flush);
  }
};

}  // namespace platform
