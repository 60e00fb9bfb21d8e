#pragma once

// Real processes for platform::Programs. The program's Windows path is taken to its host path
// on the stand-in PC and run there directly, never through a shell or a search path. A run
// starts in its own process group at the given priority with standard input empty
// (/dev/null) and standard error discarded; its standard output is captured until it ends,
// and at its time-out the whole group is killed. Start runs the program detached, with the command line as its one
// argument, and only waits to learn that it started.

#include "platform/programs.h"
#include "platform/stand_in_pc.h"

namespace platform::posix {

class PosixPrograms final : public platform::Programs {
 public:
  explicit PosixPrograms(StandInPc pc) : pc_(std::move(pc)) {}

  RunOutput Run(std::string_view program, const std::vector<std::string>& args, base::Duration timeout,
                bool low) override;
  base::Result<> Start(std::string_view program, std::string_view commandLine) override;

 private:
  StandInPc pc_;
};

}  // namespace platform::posix
