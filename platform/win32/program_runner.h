#pragma once

// platform::Programs on Windows. A run starts the program hidden (no window), suspended, and
// puts it in a job of its own before it runs, so that at the time-out the program and
// everything it started end together. Its standard input is empty (the NUL device), its
// standard output and error are read apart on two pipes, and only those three handles are
// inherited. A process the program leaves running when it ends keeps running, and what it
// writes afterwards is not waited for. Start creates the program with the command line as
// written and keeps no handle to it.

#include "platform/programs.h"

namespace platform::win32 {

class Win32Programs final : public platform::Programs {
 public:
  RunOutput Run(std::string_view program, const std::vector<std::string>& args, base::Duration timeout,
                bool low) override;
  base::Result<> Start(std::string_view program, std::string_view commandLine) override;
};

}  // namespace platform::win32
