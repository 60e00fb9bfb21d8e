#include "windows/clean/open.h"

namespace windows::clean {

base::Result<> ShellOpen(const Machine& machine, std::string_view target, std::string_view args) {
  // Windows takes both as NUL-terminated texts: a NUL inside cannot be passed.
  if (target.find('\0') != std::string_view::npos || args.find('\0') != std::string_view::npos) {
    return base::Fail("text holds a NUL character");
  }
  if (machine.shell == nullptr || !machine.shell->Open(target, args)) return base::Fail("Windows could not open it");
  return {};
}

}  // namespace windows::clean
