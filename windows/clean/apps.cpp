#include "windows/clean/apps.h"

#include <algorithm>
#include <array>
#include <limits>
#include <set>

#include "base/text.h"
#include "platform/winpath.h"
#include "windows/clean/command.h"
#include "windows/clean/open.h"
#include "windows/clean/safety.h"
#include "windows/clean/startup.h"
#include "windows/clean/system.h"

namespace windows::clean {
namespace {

using platform::Hive;

constexpr std::string_view kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr std::string_view kUninstall32 = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

constexpr std::array<AppHive, 3> kHives{{
    {"hklm", Hive::LocalMachine, kUninstall},
    {"hklm32", Hive::LocalMachine, kUninstall32},
    {"hkcu", Hive::CurrentUser, kUninstall},
}};

const AppHive* findHive(std::string_view key) {
  for (const auto& h : kHives) {
    if (h.key == key) return &h;
  }
  return nullptr;
}

std::string subKey(const AppHive& h, std::string_view name) {
  return std::string(h.uninstallKey) + "\\" + std::string(name);
}

// A value that cannot be read counts as empty.
std::string text(const platform::Registry& reg, Hive hive, const std::string& key, std::string_view name) {
  auto v = reg.GetText(hive, key, name);
  return v ? *v : std::string();
}

uint64_t number(const platform::Registry& reg, Hive hive, const std::string& key, std::string_view name) {
  auto v = reg.GetNumber(hive, key, name);
  return v ? *v : 0;
}

// Updates and hotfixes are listed under the program they change, not as programs of their own.
bool isUpdate(std::string_view releaseType) {
  std::string lower = base::AsciiLower(releaseType);
  return lower.find("update") != std::string::npos || lower == "hotfix";
}

// Kilobytes to bytes; a size too large to hold counts as unknown.
int64_t bytesOf(uint64_t kilobytes) {
  if (kilobytes > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / 1024)) return 0;
  return static_cast<int64_t>(kilobytes) * 1024;
}

}  // namespace

std::span<const AppHive> AppHives() { return kHives; }

std::vector<App> Apps(const Machine& machine) {
  std::vector<App> out;
  if (machine.registry == nullptr) return out;
  const platform::Registry& reg = *machine.registry;
  std::set<std::string> taken;
  for (const auto& h : kHives) {
    auto names = reg.SubKeys(h.hive, h.uninstallKey);
    if (!names) continue;
    for (const auto& name : *names) {
      std::string key = subKey(h, name);
      std::string display = text(reg, h.hive, key, "DisplayName");
      if (display.empty() || number(reg, h.hive, key, "SystemComponent") == 1 ||
          !text(reg, h.hive, key, "ParentKeyName").empty() || isUpdate(text(reg, h.hive, key, "ReleaseType"))) {
        continue;
      }
      if (!taken.insert(base::AsciiLower(display)).second) continue;
      out.push_back({.ID = std::string(h.key) + "|" + name,
                     .Name = display,
                     .Publisher = text(reg, h.hive, key, "Publisher"),
                     .Bytes = bytesOf(number(reg, h.hive, key, "EstimatedSize")),
                     .Date = InstallDate(text(reg, h.hive, key, "InstallDate")),
                     .Remove = !text(reg, h.hive, key, "UninstallString").empty()});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const App& a, const App& b) {
    if (a.Bytes != b.Bytes) return a.Bytes > b.Bytes;
    return base::AsciiLower(a.Name) < base::AsciiLower(b.Name);
  });
  return out;
}

base::Result<> Uninstall(const Machine& machine, std::string_view id) {
  IdParts parts = SplitID(id);
  const AppHive* h = findHive(parts.key);
  if (h == nullptr || parts.name.empty() || parts.name.find_first_of("\\/") != std::string::npos) {
    return base::Fail("This program is not on Windows' list.");
  }
  std::string key = subKey(*h, parts.name);
  if (machine.registry == nullptr || !machine.registry->ValueNames(h->hive, key)) {
    return base::Fail("This program is not on Windows' list any more.");
  }
  auto uninstall = machine.registry->GetText(h->hive, key, "UninstallString");
  if (!uninstall || uninstall->empty()) {
    return base::Fail("This program has no uninstaller of its own. Use Windows' list of apps.");
  }
  Command cmd = UninstallCommand(*uninstall);
  std::string lower = base::AsciiLower(cmd.program);
  // Without the system folder the installer tool has no full path, and is refused below.
  if (lower == "msiexec.exe" || lower == "msiexec") cmd.program = System32(machine, "msiexec.exe").value_or("");
  if (machine.env != nullptr) cmd.program = ExpandEnvironment(*machine.env, cmd.program);
  if (platform::winpath::IsAbs(cmd.program) && machine.files != nullptr) {
    auto info = Plain(*machine.files, cmd.program);
    if (info && info->type != platform::FileType::Folder) return ShellOpen(machine, cmd.program, cmd.args);
  }
  return base::Fail("This program's uninstaller could not be found. Use Windows' list of apps.");
}

}  // namespace windows::clean
