#include "windows/clean/open.h"

#include <string>

#include "platform/winpath.h"
#include "windows/health/targets.h"

namespace windows::clean {
namespace {

constexpr std::array<PageTarget, 3> kSettingsPages{{
    {"storage", "ms-settings:storagepolicies"},
    {"apps", "ms-settings:appsfeatures"},
    {"startup", "ms-settings:startupapps"},
}};

template <size_t N>
std::string_view lookUp(const std::array<PageTarget, N>& table, std::string_view id) {
  for (const auto& t : table) {
    if (t.id == id) return t.opens;
  }
  return {};
}

std::string_view targetOf(std::string_view page) {
  if (page.starts_with("sec:")) return lookUp(SecurePages, page.substr(4));
  if (page.starts_with("health:")) return health::ButtonTarget(page.substr(7));
  return lookUp(kSettingsPages, page);
}

}  // namespace

base::Result<> ShellOpen(const Machine& machine, std::string_view target, std::string_view args) {
  // Windows takes both as NUL-terminated texts: a NUL inside cannot be passed.
  if (target.find('\0') != std::string_view::npos || args.find('\0') != std::string_view::npos) {
    return base::Fail("text holds a NUL character");
  }
  if (machine.shell == nullptr || !machine.shell->Open(target, args)) return base::Fail("Windows could not open it");
  return {};
}

base::Result<> Open(const Machine& machine, std::string_view page) {
  std::string_view target = targetOf(page);
  if (target.empty()) return base::Fail("unknown page");
  return ShellOpen(machine, target, "");
}

base::Result<> ShowInFolder(const Machine& machine, std::string_view path) {
  // The path goes inside double quotes on Explorer's command line: a quote in it would end the
  // quoted part and let the rest be read as more switches. Windows paths never hold one.
  if (path.find('"') != std::string_view::npos) return base::Fail("the path holds a double quote");
  if (path.find('\0') != std::string_view::npos) return base::Fail("the path holds a NUL character");
  std::string windows = Known(machine, platform::KnownFolder::Windows);
  if (windows.empty()) return base::Fail("the Windows folder is unknown");
  if (machine.programs == nullptr) return base::Fail("cannot start explorer.exe");
  std::string commandLine = "explorer.exe /select,\"" + std::string(path) + "\"";
  return machine.programs->Start(platform::winpath::Join(windows, "explorer.exe"), commandLine);
}

}  // namespace windows::clean
