#include "windows/clean/system.h"

#include "platform/winpath.h"

namespace windows::clean {

std::string System32(const Machine& machine, std::string_view name) {
  std::string folder = Known(machine, platform::KnownFolder::System);
  if (folder.empty()) return std::string(name);
  return platform::winpath::Join(folder, name);
}

platform::RunOutput Quiet(const Machine& machine, base::Duration timeout, bool low, std::string_view program,
                          const std::vector<std::string>& args) {
  if (machine.programs == nullptr) return {{}, base::Error("cannot run " + std::string(program))};
  return machine.programs->Run(program, args, timeout, low);
}

}  // namespace windows::clean
