// The device-health check: the probe runs outside the core lock, one at a time, so a slow
// probe holds up nothing but a second health check.

#include "base/json.h"
#include "windows/core/core.h"
#include "windows/health/view.h"

namespace windows::core {

namespace {

constexpr std::string_view NoHealth = "This PC cannot read its device health.";
constexpr std::string_view HealthUnanswered =
    "Windows did not answer the device health questions. Try again in a moment.";

}  // namespace

Reply Core::healthCheck() {
  if (!h_.Health) return Answer(false, std::string(NoHealth));
  std::lock_guard one(checks_.health);
  auto text = h_.Health();
  if (!text) return Answer(false, std::string(HealthUnanswered));
  auto probe = health::Parse(*text);
  if (!probe) return Answer(false, std::string(HealthUnanswered));
  Reply r = Answer(true);
  r.Health.text = base::json::Encode(health::Check(now(), *probe));
  return r;
}

}  // namespace windows::core
