#include "windows/clean/browsers.h"

#include <algorithm>

#include "platform/winpath.h"
#include "windows/clean/system.h"

namespace windows::clean {
namespace {

constexpr base::Duration kAskTimeout = base::seconds(10);
constexpr int kChecks = 20;
constexpr base::Duration kCheckGap = base::milliseconds(500);

bool knownBrowser(std::string_view lowered) {
  return std::find(kBrowsers.begin(), kBrowsers.end(), lowered) != kBrowsers.end();
}

}  // namespace

std::vector<std::string> OpenBrowsers(const Machine& machine) {
  std::vector<std::string> open;
  const platform::Processes* processes = machine.processes;
  if (processes == nullptr) return open;
  auto snapshot = processes->Snapshot();
  if (!snapshot) return open;
  // Without our own session there is no telling whose browsers they are.
  auto own = processes->SessionOf(processes->OwnPid());
  if (!own) return open;
  for (const auto& process : *snapshot) {
    std::string name = platform::winpath::Lower(process.name);
    if (!knownBrowser(name) || std::find(open.begin(), open.end(), name) != open.end()) continue;
    auto session = processes->SessionOf(process.pid);
    if (session && *session == *own) open.push_back(std::move(name));
  }
  return open;
}

std::vector<std::string> CloseBrowsers(const Machine& machine) {
  // Without the system's own tool no browser is asked; the wait then shows which still run.
  if (auto taskkill = System32(machine, "taskkill.exe")) {
    for (const auto& name : OpenBrowsers(machine)) {
      (void)Quiet(machine, kAskTimeout, false, *taskkill, {"/IM", name});
    }
  }
  for (int i = 0; i < kChecks; ++i) {
    if (OpenBrowsers(machine).empty()) return {};
    if (machine.clock != nullptr) machine.clock->Sleep(kCheckGap);
  }
  return OpenBrowsers(machine);
}

}  // namespace windows::clean
