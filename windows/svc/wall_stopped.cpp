// The connections the wall's own block rules stopped, from the engine's drop events. A program
// the engine names with capitals teaches the wall that written form, and the plan is laid again
// so the program's rules match it from then on.

#include "base/text.h"
#include "windows/svc/wall.h"

namespace windows::svc {

base::Result<std::vector<core::Stop>> Wall::Stopped() {
  std::lock_guard lock(mu_);
  auto events = s_->DropEvents();
  if (!events) {
    if (events.error().IsClosed()) lost_ = true;
    return base::Fail(events.error());
  }
  std::vector<core::Stop> stops;
  base::Time newest = seen_;
  bool learned = false;
  for (const auto& e : *events) {
    if (e.time <= seen_) continue;
    if (e.time > newest) newest = e.time;
    auto note = notes_.find(e.ruleNumber);
    if (note == notes_.end() || e.app.empty()) continue;
    std::string lower = base::AsciiLower(e.app);
    if (lower != e.app) {
      auto& form = spelt_[lower];
      if (form != e.app) {
        form = e.app;
        learned = true;
      }
    }
    stops.push_back(core::Stop{e.time, e.app, e.remote.ToString(), note->second});
  }
  seen_ = newest;
  if (learned && applied_) (void)apply(last_);
  return stops;
}

}  // namespace windows::svc
