#pragma once

// The stack's addresses are the shared numeric type.

#include "base/address.h"

namespace platform::netstack {

using Address = base::Address;

}  // namespace platform::netstack
