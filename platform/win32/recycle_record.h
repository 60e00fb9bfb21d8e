#pragma once

// The record the shell keeps for each item of a recycle bin: the $I file beside the item
// itself ($R, same suffix) in X:\$Recycle.Bin\<SID>\. All numbers little-endian:
//   version 1 (Vista to 8.1): 8-byte version, 8-byte size, 8-byte deletion FILETIME, then the
//                             original path in a fixed field of 260 UTF-16 units, NUL-padded;
//   version 2 (Windows 10 on): the same three numbers, a 4-byte count of UTF-16 units of the
//                              path with its closing NUL, then the path.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"

namespace platform::win32 {

struct BinRecord {
  int64_t bytes = 0;  // the whole size, a folder's files summed
  base::Time deleted;
  std::string original;  // the Windows path it came from
};

// Refuses a record that is cut short, of another version, or without a path.
base::Result<BinRecord> ParseBinRecord(std::string_view bytes);

// A FILETIME (100-nanosecond steps since 1601-01-01 UTC) as a time.
base::Time FromFileTime(uint64_t ticks);

}  // namespace platform::win32
