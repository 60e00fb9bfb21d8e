#pragma once

// Whether the filtering engine's service (the Base Filtering Engine, "BFE") runs: while it is
// stopped every engine call fails as closed, and this tells a stopped service from a lost
// connection.

#include "base/error.h"

namespace platform::win32 {

base::Result<bool> FilteringServiceRuns();

}  // namespace platform::win32
