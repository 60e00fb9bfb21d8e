#pragma once

// Starting programs for the desktop program on Linux. The own executable is the running
// program (/proc/self/exe); its Windows folder is known when it lies on one of the stand-in
// PC's drives. A program named by Windows path runs from its host path on the PC, where a
// Linux build carries no ".exe": "corvane-svc.exe" runs the file corvane-svc when only that
// exists. Started programs get a session of their own, standard input, output and error on
// /dev/null, and nothing waits for them. An administrator's start is only possible for a
// caller that is root already: here nobody could be asked for the rights.

#include <string>
#include <string_view>
#include <vector>

#include "platform/launcher.h"
#include "platform/stand_in_pc.h"

namespace platform::posix {

class PosixLauncher final : public platform::Launcher {
 public:
  explicit PosixLauncher(StandInPc pc);

  base::Result<std::string> OwnFolder() const override;
  base::Result<> StartOwn(const std::vector<std::string>& args) override;
  base::Result<> StartElevated(std::string_view program, const std::vector<std::string>& args) override;

 private:
  StandInPc pc_;
  std::string own_;  // the host path of the own executable
};

// Starts the host program with the arguments, detached as above.
base::Result<> StartDetachedHost(const std::string& program, const std::vector<std::string>& args);

}  // namespace platform::posix
