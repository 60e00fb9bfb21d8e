#pragma once

// The build's own settings (version, version code, update key, support address, download
// site, leaked-password range service), set when the program is configured.

#include "windows/svc/service_control.h"

namespace windows::svcmain {

windows::svc::Build BuildSettings();

}  // namespace windows::svcmain
