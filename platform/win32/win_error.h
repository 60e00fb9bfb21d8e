#pragma once

// System errors as base::Error values: one table decides the kind a caller acts on for each
// Win32 error code, Winsock code and NTSTATUS; every other code is Other.

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace platform::win32 {

base::ErrorKind Win32Kind(uint32_t code);
base::ErrorKind NtStatusKind(uint32_t status);

// "what: <the system's text> (error N)", of the kind the table gives the code.
base::Error Win32Error(std::string_view what, uint32_t code);
// The same for the calling thread's GetLastError().
base::Error LastError(std::string_view what);
// "what: status 0xC0000034", of the kind the table gives the status.
base::Error NtStatusError(std::string_view what, uint32_t status);

}  // namespace platform::win32
