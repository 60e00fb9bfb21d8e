#include "platform/win32/shell.h"

#include "platform/win32/shell_execute.h"
#include "platform/win32/wide.h"

namespace platform::win32 {

base::Result<> Win32Shell::Open(std::string_view target, std::string_view args) {
  std::string what = "shell: cannot open " + std::string(target);
  if (args.find('\0') != std::string_view::npos) return base::Fail(what + ": text holds a NUL character");
  auto params = Widen(args);
  if (!params) return base::Fail(base::Wrap(what, params.error()));
  return OpenThroughShell(what, L"open", target, *params, SW_SHOWNORMAL);
}

}  // namespace platform::win32
