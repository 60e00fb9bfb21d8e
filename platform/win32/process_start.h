#pragma once

// Creating a process the one way every backend here does: the program named by its full path
// (never looked for on a search path), the command line as given, and no handle inherited
// except the three standard handles when they are given.

#include "base/windows_api.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/win32/handle.h"

namespace platform::win32 {

struct StandardHandles {
  HANDLE input = nullptr, output = nullptr, error = nullptr;  // each inheritable
};

struct StartedProcess {
  Handle process, thread;
  uint32_t pid = 0;
};

// Creates the process with the creation flags; a failure reads "<what>: <the system's text>".
// An empty command line lets the system use the program's path as the whole line.
base::Result<StartedProcess> CreateProgram(std::string_view what, std::wstring_view program, std::wstring commandLine,
                                           DWORD flags, const StandardHandles* standard = nullptr);

}  // namespace platform::win32
