#pragma once

// The shell's ShellExecuteEx, the one way the shell and the launcher ask the system to open or
// start something: the verb, the target and its parameters, no wait for what starts, and no
// message box of the shell's own when it fails.

#include "base/windows_api.h"

#include <string_view>

#include "base/error.h"

namespace platform::win32 {

// A failure reads "<what>: <the system's text>"; a declined elevation prompt is
// ERROR_CANCELLED's.
base::Result<> OpenThroughShell(std::string_view what, const wchar_t* verb, std::string_view target,
                                std::wstring_view params, int show);

}  // namespace platform::win32
