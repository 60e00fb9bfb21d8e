#pragma once

// The service's pipe as both programs reach it on Windows: served by the system account, or by
// the process the service manager runs for the service (wine runs services as the signed-in
// account).

#include "platform/win32/pipes.h"

namespace windows::svc {

platform::win32::Win32Pipes ServicePipes();

}  // namespace windows::svc
