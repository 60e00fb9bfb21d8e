#pragma once

// The running processes, and the running program's own identity.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace platform {

struct ProcessEntry {
  uint32_t pid = 0;
  std::string name;  // the program's file name as Windows reports it ("chrome.exe")
};

class Processes {
 public:
  virtual ~Processes() = default;
  // A snapshot of every running process.
  virtual base::Result<std::vector<ProcessEntry>> Snapshot() const = 0;
  // The sign-in session the process runs in; fails for a process that is gone.
  virtual base::Result<uint32_t> SessionOf(uint32_t pid) const = 0;
  virtual uint32_t OwnPid() const = 0;
  // The Windows path of the running program's own executable.
  virtual base::Result<std::string> OwnExecutable() const = 0;
};

}  // namespace platform
