#include <algorithm>
#include <ostream>

#include "engine/rules/groups.h"
#include "engine/rules/holds.h"
#include "engine/rules/set.h"
#include "engine/rules/state.h"

namespace engine::rules {
namespace {

// The route decides between direct and the VPN; with the VPN off every allowed verdict is direct.
Verdict allowedBy(const std::string& route, const State& state) {
  if (!state.VPNOn || route == "direct") return AllowedDirect;
  return AllowedVPN;
}

std::optional<bool> permissionFor(const Policy& p, std::string_view network) {
  if (network == "wifi") return p.wifi;
  if (network == "mobile") return p.mobile;
  return p.roaming;
}

std::string networkName(std::string_view network) {
  if (network == "wifi") return "Wi-Fi";
  if (network == "mobile") return "mobile data";
  return "roaming";
}

std::string restingText(base::Time end, const std::optional<Quiet>& plan, std::string_view fallback) {
  return "Resting until " + base::HourMinute(end) + ": " + Title(plan, fallback) + ".";
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Decision& d) {
  const char* verdict = d.verdict == Blocked         ? "blocked"
                        : d.verdict == AllowedDirect ? "allowed direct"
                        : d.verdict == AllowedVPN    ? "allowed through the VPN"
                                                     : "no verdict";
  return out << "{" << verdict << " (" << static_cast<int>(d.verdict) << "), \"" << d.why << "\"}";
}

std::string Set::resting(std::string_view id, std::string_view group, const State& state) const {
  struct Plan {
    const std::optional<Quiet>& plan;
    bool off;
    std::string_view title;
    bool hasLimit;
  };
  const Plan plans[] = {{quiet, state.QuietOff, "Quiet hours", true}, {study, state.StudyOff, "Study time", false}};
  for (const auto& p : plans) {
    if (!Covers(p.plan, id, group) || p.off) continue;
    base::Time end = Until(p.plan, state.local());
    if (!end.IsZero()) return restingText(end, p.plan, p.title);
    if (p.hasLimit && state.LimitUsed && p.plan->limitMin > 0) {
      return "Resting until tomorrow: today's time for this app is used.";
    }
  }
  return "";
}

Decision Set::Decide(std::string_view id, const State& state) const {
  if (id.empty()) return {Blocked, "Blocked: the app that made this connection could not be identified."};

  static const Policy unset;
  const App* app = nullptr;
  if (auto it = apps.find(id); it != apps.end()) app = &it->second;
  const std::string_view group = app ? std::string_view(app->group) : OtherGroup;
  const Policy* found = nullptr;
  if (auto it = groups.find(group); it != groups.end()) found = &it->second;
  const Policy& groupPolicy = found ? *found : unset;

  const std::string& route = app && !app->route.empty() ? app->route : groupPolicy.route;
  const Verdict allowed = allowedBy(route, state);

  if (state.Paused) {
    return {allowed, allowed == AllowedVPN ? "Allowed through the VPN: protection is paused for a few minutes."
                                           : "Allowed: protection is paused for a few minutes."};
  }
  if (!state.Only.empty() && !Holds(state.Only, id)) return {Blocked, state.OnlyWhy};
  if (auto it = state.Temp.find(id); it != state.Temp.end() && it->second > state.Now) {
    return {allowed, "Allowed for a short time at your request."};
  }
  if (state.AtSeaOn && !Holds(atSea.allowApps, id) && !Holds(atSea.allowGroups, group)) {
    return {Blocked, "Blocked: At sea mode is on and this app is not on the At sea list."};
  }
  if (!app && !newAppAllowed) {
    return {Blocked, "Blocked: this is a new app and new apps are blocked until you allow them."};
  }
  if (state.Network != "wifi" && state.Network != "mobile" && state.Network != "roaming") {
    return {Blocked, "Blocked: the kind of network could not be identified."};
  }
  std::optional<bool> permission = app ? permissionFor(*app, state.Network) : std::nullopt;
  if (!permission) permission = permissionFor(groupPolicy, state.Network);
  if (!permission.value_or(newAppAllowed)) {
    return {Blocked, "Blocked on " + networkName(state.Network) + " by your rules."};
  }
  if (auto it = state.AppWhy.find(id); it != state.AppWhy.end() && !it->second.empty()) {
    return {Blocked, it->second};
  }
  if (auto it = state.GroupWhy.find(group);
      it != state.GroupWhy.end() && !it->second.empty() && !Holds(state.GroupWhyKeep, id)) {
    return {Blocked, it->second};
  }
  if (auto why = resting(id, group, state); !why.empty()) return {Blocked, why};
  std::optional<bool> onlyInUse = app ? app->onlyInUse : std::nullopt;
  if (!onlyInUse) onlyInUse = groupPolicy.onlyInUse;
  if (onlyInUse.value_or(false) && state.InUse) {
    if (auto why = state.InUse(std::string(id)); !why.empty()) return {Blocked, why};
  }
  return {allowed, allowed == AllowedVPN ? "Allowed through the VPN." : "Allowed."};
}

}  // namespace engine::rules
