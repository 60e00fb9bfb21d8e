#include "windows/svc/probes.h"

#include <memory>

#include "embedded/health_probe_script.h"
#include "embedded/safety_probe_script.h"
#include "platform/winpath.h"
#include "windows/clean/system.h"

namespace windows::svc {

std::string_view SafetyScript() { return embedded::safety_probe_script(); }
std::string_view HealthScript() { return embedded::health_probe_script(); }

base::Result<std::string> Ps(platform::Programs& programs, std::string_view systemRoot, base::Duration limit,
                             std::string_view script) {
  std::string exe = clean::PowerShellIn(platform::winpath::Join(systemRoot, "System32"));
  platform::RunOutput out = programs.Run(exe, clean::PowerShellArgs(script), limit, false);
  if (out.error) return base::Fail(clean::RunError(out));
  return std::move(out.output);
}

base::Result<> Probes::Fix(std::string_view command) {
  auto done = Ps(programs_, systemRoot_, kFixLimit, command);
  if (!done) return base::Fail(done.error());
  return {};
}

std::vector<std::string> Removable(const platform::Drives& drives) {
  auto kinds = drives.Kinds();
  if (!kinds) return {};
  std::vector<std::string> found;
  for (const auto& k : *kinds) {
    if (k.type == platform::DriveType::Removable) found.push_back(std::string{k.letter, ':'});
  }
  return found;
}

void BindProbes(core::Host& h, platform::Programs* programs, std::string_view systemRoot,
                const platform::Drives* drives) {
  if (programs != nullptr && platform::winpath::IsAbs(systemRoot)) {
    auto probes = std::make_shared<Probes>(*programs, std::string(systemRoot));
    h.Secure = [probes] { return probes->Safety(); };
    h.Health = [probes] { return probes->Health(); };
    h.SecureFix = [probes](std::string_view command) { return probes->Fix(command); };
  }
  if (drives != nullptr) h.Removable = [drives] { return Removable(*drives); };
}

}  // namespace windows::svc
