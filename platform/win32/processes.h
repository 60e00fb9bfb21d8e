#pragma once

// platform::Processes on Windows: the process list from a Toolhelp snapshot, sessions and
// program paths asked of the system per process (a process is opened with no more than the
// right to query limited information), and detached starts with no console, a process group
// of their own and no handle inherited.

#include "platform/processes.h"

namespace platform::win32 {

class Win32Processes final : public platform::Processes {
 public:
  base::Result<std::vector<ProcessEntry>> Snapshot() const override;
  base::Result<uint32_t> SessionOf(uint32_t pid) const override;
  base::Result<std::string> ImagePath(uint32_t pid) const override;
  base::Result<uint32_t> StartDetached(std::string_view program, const std::vector<std::string>& args,
                                       bool breakAway) override;
  uint32_t OwnPid() const override;
  base::Result<std::string> OwnExecutable() const override;
};

// The full path of the running program's own executable.
base::Result<std::string> OwnExecutablePath();

}  // namespace platform::win32
