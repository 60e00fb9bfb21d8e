#pragma once

// Running the system's own programs for the cleaner.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "platform/programs.h"
#include "windows/clean/user.h"

namespace windows::clean {

// The Windows system folder joined with the name. When the folder is unknown this is an error:
// a bare name would leave it to a search path which program runs.
base::Result<std::string> System32(const Machine& machine, std::string_view name);

// Runs the program, named by its full path, hidden, below normal priority when low, and waits at
// most the time-out. Its output is kept also when it fails. A program given without a full path
// is refused, for the same reason.
platform::RunOutput Quiet(const Machine& machine, base::Duration timeout, bool low, std::string_view program,
                          const std::vector<std::string>& args);

// Windows PowerShell below a system folder: WindowsPowerShell\v1.0\powershell.exe.
std::string PowerShellIn(std::string_view systemFolder);
// Windows PowerShell's arguments for one script given whole: no profile, no questions asked,
// any script allowed, the script as one argument.
std::vector<std::string> PowerShellArgs(std::string_view script);
// The error of a failed run as it is passed on: the first line of what the program wrote to
// standard error, trimmed, or, when it wrote nothing there, the run's own error.
base::Error RunError(const platform::RunOutput& out);

}  // namespace windows::clean
