#include "platform/win32/win_error.h"

#include "base/windows_api.h"
#include <winhttp.h>

#include <cstdio>
#include <string>

#include "platform/win32/wide.h"

namespace platform::win32 {
namespace {

struct KindOf {
  uint32_t code;
  base::ErrorKind kind;
};

using K = base::ErrorKind;

// Win32 codes, Winsock codes and WinHTTP codes share one number space.
constexpr KindOf kWin32Kinds[] = {
    {ERROR_FILE_NOT_FOUND, K::NotFound},
    {ERROR_PATH_NOT_FOUND, K::NotFound},
    {ERROR_INVALID_DRIVE, K::NotFound},
    {ERROR_BAD_NETPATH, K::NotFound},
    {ERROR_BAD_NET_NAME, K::NotFound},
    {ERROR_MOD_NOT_FOUND, K::NotFound},
    {ERROR_PROC_NOT_FOUND, K::NotFound},
    {ERROR_SERVICE_DOES_NOT_EXIST, K::NotFound},
    {ERROR_NOT_FOUND, K::NotFound},
    {ERROR_NONE_MAPPED, K::NotFound},
    {ERROR_NO_SUCH_USER, K::NotFound},
    {ERROR_WMI_INSTANCE_NOT_FOUND, K::NotFound},  // no trace session of that name
    {ERROR_DIRECTORY, K::WrongType},
    {ERROR_NOT_A_REPARSE_POINT, K::WrongType},
    {ERROR_BAD_PIPE, K::WrongType},
    {ERROR_ACCESS_DENIED, K::AccessDenied},
    {ERROR_NETWORK_ACCESS_DENIED, K::AccessDenied},
    {ERROR_PRIVILEGE_NOT_HELD, K::AccessDenied},
    {740, K::AccessDenied},  // elevation required
    {WSAEACCES, K::AccessDenied},
    {WAIT_TIMEOUT, K::TimedOut},
    {ERROR_SEM_TIMEOUT, K::TimedOut},
    {ERROR_TIMEOUT, K::TimedOut},
    {ERROR_SERVICE_REQUEST_TIMEOUT, K::TimedOut},
    {WSAETIMEDOUT, K::TimedOut},
    {ERROR_WINHTTP_TIMEOUT, K::TimedOut},
    {ERROR_OPERATION_ABORTED, K::Closed},
    {WSAESHUTDOWN, K::Closed},
    {WSAENOTSOCK, K::Closed},
    {ERROR_WINHTTP_OPERATION_CANCELLED, K::Closed},
    {ERROR_CONNECTION_REFUSED, K::Refused},
    {WSAECONNREFUSED, K::Refused},
    {WSAECONNRESET, K::Reset},
};

constexpr KindOf kNtStatusKinds[] = {
    {0xC000000F, K::NotFound},      // no such file
    {0xC0000034, K::NotFound},      // object name not found
    {0xC000003A, K::NotFound},      // object path not found
    {0xC0000022, K::AccessDenied},  // access denied
    {0xC0000061, K::AccessDenied},  // privilege not held
    {0xC0000103, K::WrongType},     // not a directory
    {0xC00000BA, K::WrongType},     // file is a directory
    {0xC00000B5, K::TimedOut},      // I/O timeout
    {0xC0000120, K::Closed},        // cancelled
    {0xC0000236, K::Refused},       // connection refused
};

template <size_t N>
base::ErrorKind lookUp(const KindOf (&table)[N], uint32_t code) {
  for (const auto& entry : table)
    if (entry.code == code) return entry.kind;
  return K::Other;
}

// The system's text for a code, made to read as a lower-layer phrase: no trailing period or
// line end, a lower-case first letter.
std::string systemText(uint32_t code) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), reinterpret_cast<LPWSTR>(&buffer),
                           0, nullptr);
  std::string text;
  if (n > 0 && buffer != nullptr) text = Narrow(std::wstring_view(buffer, n));
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' '))
    text.pop_back();
  if (text.empty()) return "system error";
  if (text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

}  // namespace

base::ErrorKind Win32Kind(uint32_t code) { return lookUp(kWin32Kinds, code); }

base::ErrorKind NtStatusKind(uint32_t status) { return lookUp(kNtStatusKinds, status); }

base::Error Win32Error(std::string_view what, uint32_t code) {
  std::string message(what);
  message += ": " + systemText(code) + " (error " + std::to_string(code) + ")";
  return base::Error(std::move(message), Win32Kind(code));
}

base::Error LastError(std::string_view what) { return Win32Error(what, GetLastError()); }

base::Error NtStatusError(std::string_view what, uint32_t status) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(status));
  return base::Error(std::string(what) + ": status " + hex, NtStatusKind(status));
}

}  // namespace platform::win32
