#include "platform/win32/winsock_start.h"

#include "base/windows_api.h"
#include <winsock2.h>

#include "platform/win32/win_error.h"

namespace platform::win32 {

base::Result<> StartWinsock() {
  // A function's static is made once even when threads race to it.
  static const int started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) return base::Fail(Win32Error("start winsock", static_cast<uint32_t>(started)));
  return {};
}

}  // namespace platform::win32
