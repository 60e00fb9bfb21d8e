#pragma once

// Winsock is started once per process, by the first socket made; it stays up until the process
// ends, so no socket ever outlives it.

#include "base/error.h"

namespace platform::win32 {

// Starts Winsock 2.2 the first time it is called; later calls answer the first call's outcome.
base::Result<> StartWinsock();

}  // namespace platform::win32
