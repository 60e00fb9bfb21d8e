#include "windows/clean/system.h"

#include "base/text.h"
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

std::string PowerShellIn(std::string_view systemFolder) {
  return platform::winpath::Join(systemFolder, "WindowsPowerShell\\v1.0\\powershell.exe");
}

std::vector<std::string> PowerShellArgs(std::string_view script) {
  return {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", std::string(script)};
}

base::Error RunError(const platform::RunOutput& out) {
  std::string_view errors = base::TrimSpace(out.errors);
  if (errors.empty()) return out.error.value_or(base::Error("the program failed"));
  return base::Error(std::string(errors.substr(0, errors.find_first_of("\r\n"))));
}

}  // namespace windows::clean
