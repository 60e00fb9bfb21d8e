#pragma once

// The running processes, and the running program's own identity.

#include <cstdint>
#include <string>
#include <string_view>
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
  // The full Windows path of the process's program file, asked with the least right that
  // allows it. Fails for a process that is gone and for one that refuses to be opened (the
  // system's own protected processes).
  virtual base::Result<std::string> ImagePath(uint32_t pid) const = 0;
  // Starts the program (a Windows path) with the arguments, detached from this process: no
  // console, a process group of its own, and with breakAway outside this process's job (which
  // fails when the job forbids it). Nothing waits for it and no handle to it is kept; its pid.
  virtual base::Result<uint32_t> StartDetached(std::string_view program, const std::vector<std::string>& args,
                                               bool breakAway) = 0;
  virtual uint32_t OwnPid() const = 0;
  // The Windows path of the running program's own executable.
  virtual base::Result<std::string> OwnExecutable() const = 0;
};

}  // namespace platform
