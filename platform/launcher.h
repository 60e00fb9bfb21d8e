#pragma once

// Starting programs from the desktop program: itself again in another mode, and a program
// beside it with an administrator's rights.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace platform {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // The folder of the running program's own executable (a Windows path).
  virtual base::Result<std::string> OwnFolder() const = 0;
  // Starts the running program's own executable again with the arguments, without waiting
  // and keeping no handle to it.
  virtual base::Result<> StartOwn(const std::vector<std::string>& args) = 0;
  // Asks the system to start the program (a Windows path) with the arguments as administrator,
  // its window hidden, without waiting. Fails when the file cannot be started or the user
  // declines the elevation prompt.
  virtual base::Result<> StartElevated(std::string_view program, const std::vector<std::string>& args) = 0;
};

}  // namespace platform
