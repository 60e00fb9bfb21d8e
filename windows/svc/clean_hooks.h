#pragma once

// The core's Clean and CleanFiles hooks: the Windows side of a clean, run with the service's
// rights.

#include "windows/clean/user.h"
#include "windows/core/host.h"

namespace windows::svc {

void BindSystemClean(core::Host& h, const clean::Machine& machine);

}  // namespace windows::svc
