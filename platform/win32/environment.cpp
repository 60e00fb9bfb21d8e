#include "platform/win32/environment.h"

#include "base/windows_api.h"

#include "platform/win32/wide.h"

namespace platform::win32 {

std::string Win32Environment::Get(std::string_view name) const {
  auto wide = Widen(name);
  // "=" would reach the hidden per-drive entries ("=C:"), which are no variables.
  if (!wide || wide->empty() || wide->find(L'=') != std::wstring::npos) return {};
  std::wstring value(256, L'\0');
  for (;;) {
    DWORD n = GetEnvironmentVariableW(wide->c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return {};  // not set, or set to nothing
    // Too small: n is the size needed with the closing NUL; the value may change in between.
    if (n >= value.size()) {
      value.resize(n);
      continue;
    }
    value.resize(n);
    return Narrow(value);
  }
}

}  // namespace platform::win32
