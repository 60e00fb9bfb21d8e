#pragma once

// Running the system's own programs for the cleaner.

#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "platform/programs.h"
#include "windows/clean/user.h"

namespace windows::clean {

// The Windows system folder joined with the name; the name alone when the folder is unknown.
std::string System32(const Machine& machine, std::string_view name);

// Runs the program hidden, below normal priority when low, and waits at most the time-out.
// Its output is kept also when it fails.
platform::RunOutput Quiet(const Machine& machine, base::Duration timeout, bool low, std::string_view program,
                          const std::vector<std::string>& args);

}  // namespace windows::clean
