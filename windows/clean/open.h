#pragma once

// Opening documents, programs and Windows pages through the shell.

#include <string_view>

#include "base/error.h"
#include "windows/clean/user.h"

namespace windows::clean {

// Opens the target (document, program, web page or settings link) with the arguments (none
// when empty); "Windows could not open it" when the shell cannot.
base::Result<> ShellOpen(const Machine& machine, std::string_view target, std::string_view args);

}  // namespace windows::clean
