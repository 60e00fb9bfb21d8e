#include "windows/svc/win32/service_pipes.h"

#include <string>

#include "windows/svc/service_control.h"

namespace windows::svc {

platform::win32::Win32Pipes ServicePipes() {
  return platform::win32::Win32Pipes(std::string(platform::win32::kSystemAccount), std::string(kServiceName));
}

}  // namespace windows::svc
