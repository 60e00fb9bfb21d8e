#include "windows/clean/system.h"

#include "platform/winpath.h"

namespace windows::clean {

base::Result<std::string> System32(const Machine& machine, std::string_view name) {
  std::string folder = Known(machine, platform::KnownFolder::System);
  if (!platform::winpath::IsAbs(folder)) {
    return base::Fail("cannot run " + std::string(name) + ": the Windows system folder is unknown");
  }
  return platform::winpath::Join(folder, name);
}

platform::RunOutput Quiet(const Machine& machine, base::Duration timeout, bool low, std::string_view program,
                          const std::vector<std::string>& args) {
  if (machine.programs == nullptr) return {{}, base::Error("cannot run " + std::string(program))};
  if (!platform::winpath::IsAbs(program)) {
    return {{}, base::Error("cannot run " + std::string(program) + ": not a full path")};
  }
  return machine.programs->Run(program, args, timeout, low);
}

}  // namespace windows::clean
