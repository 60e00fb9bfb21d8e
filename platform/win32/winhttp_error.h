#pragma once

// WinHTTP's own error codes as base::Error values. Their texts live in winhttp.dll rather
// than in the system's message table, so the usual ones are named here.

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace platform::win32 {

// "what: <phrase> (error N)", of the kind win_error's table gives the code; codes that are not
// WinHTTP's read as Win32Error would.
base::Error WinHttpError(std::string_view what, uint32_t code);

}  // namespace platform::win32
