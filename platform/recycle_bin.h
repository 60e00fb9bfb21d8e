#pragma once

// The shell's recycle bin: what it receives it keeps, until it is restored or emptied.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace platform {

struct BinItem {
  std::string id;        // the bin's own name for the item
  std::string original;  // the Windows path it came from
  base::Time deleted;
  int64_t bytes = 0;  // the whole size, a folder's files summed
};

struct BinSize {
  int64_t bytes = 0;
  int64_t items = 0;
};

class RecycleBin {
 public:
  virtual ~RecycleBin() = default;
  // Moves a file or folder (a link as itself) into the bin; succeeds only when the path is gone.
  virtual base::Result<> Recycle(std::string_view path) = 0;
  virtual base::Result<BinSize> Size() const = 0;
  virtual base::Result<std::vector<BinItem>> Items() const = 0;
  // Puts an item back where it came from; fails when something else is there now.
  virtual base::Result<> Restore(std::string_view id) = 0;
  // Deletes everything in the bin for good.
  virtual base::Result<> Empty() = 0;
};

}  // namespace platform
