#pragma once

// The DOS device names behind drive letters, and the filtering platform's name for a
// program file: both speak device paths (\Device\HarddiskVolume3\Windows\explorer.exe).

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace platform {

class DosDevices {
 public:
  virtual ~DosDevices() = default;
  // The device names a drive letter with its colon ("C:") stands for, the current one first;
  // a not-found error when the letter is not mapped.
  virtual base::Result<std::vector<std::string>> Query(std::string_view drive) const = 0;
  // The filtering platform's application identifier of a program file (a Windows path): its
  // device path as the platform spells it. Fails when the file does not exist or the
  // platform refuses it.
  virtual base::Result<std::string> AppId(std::string_view file) const = 0;
};

}  // namespace platform
