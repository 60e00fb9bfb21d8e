#include <string>

#include "base/text.h"
#include "engine/rules/groups.h"
#include "engine/rules/set.h"

namespace engine::rules {
namespace {

constexpr int kMaxWindows = 6;
constexpr int kMinutesPerDay = 1440;
constexpr size_t kMaxNameChars = 30;
constexpr size_t kMaxWhyChars = 140;
constexpr size_t kMaxSites = 300;
constexpr std::string_view kExampleSite = "example.com";

base::Result<> problem(std::string text) { return base::Fail(std::move(text)); }

std::string num(long long n) { return std::to_string(n); }

base::Result<> checkPlan(const Quiet& plan, const ServiceIds& isService) {
  if (plan.windows.size() > static_cast<size_t>(kMaxWindows)) {
    return problem("quiet hours have more than " + num(kMaxWindows) + " times");
  }
  for (const auto& w : plan.windows) {
    if (w.from < 0 || w.from >= kMinutesPerDay || w.to < 0 || w.to >= kMinutesPerDay || w.from == w.to) {
      return problem("a quiet time needs a start and an end that differ, within one day");
    }
    if (w.days.empty()) return problem("a quiet time needs at least one day");
    for (int d : w.days) {
      if (d < 1 || d > 7) {
        return problem("a quiet time names day " + num(d) + "; days run from 1 (Monday) to 7 (Sunday)");
      }
    }
  }
  for (const auto& g : plan.groups) {
    if (!IsGroup(g)) return problem("quiet hours name unknown group " + base::Quote(g));
    if (g == SystemGroup) return problem("quiet hours cannot include the System group");
  }
  if (plan.limitMin < 0 || plan.limitMin > kMinutesPerDay) {
    return problem("the daily time limit must be between 0 and 1440 minutes");
  }
  if (base::CharCount(plan.name) > kMaxNameChars) {
    return problem("a plan's name has more than " + num(kMaxNameChars) + " letters");
  }
  if (base::CharCount(plan.why) > kMaxWhyChars) {
    return problem("a plan's reason has more than " + num(kMaxWhyChars) + " letters");
  }
  if (plan.sites.size() + plan.sitesKeep.size() > kMaxSites) {
    return problem("a plan names more than " + num(kMaxSites) + " sites");
  }
  for (const auto& s : plan.sites) {
    if (!(isService && isService(s)) && !ValidSite(s)) {
      return problem(base::Quote(s) + " is neither a service on the list nor a site name like " +
                     std::string(kExampleSite));
    }
  }
  for (const auto& s : plan.sitesKeep) {
    if (!ValidSite(s)) return problem(base::Quote(s) + " is not a site name like " + std::string(kExampleSite));
  }
  return {};
}

}  // namespace

bool ValidSite(std::string_view name) {
  if (name.size() < 4 || name.size() > 253 || name.find('.') == std::string_view::npos) return false;
  size_t start = 0;
  while (true) {
    size_t dot = name.find('.', start);
    std::string_view label = name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

base::Result<> Set::Validate(const ServiceIds& isService) const {
  if (version != 1) {
    return problem("rule format version " + num(version) + " is not supported (this build reads version 1)");
  }
  for (const auto& [id, policy] : groups) {
    if (!IsGroup(id)) return problem("unknown group " + base::Quote(id));
  }
  for (const auto& [id, app] : apps) {
    if (id.empty()) return problem("an app entry has an empty id");
    if (!IsGroup(app.group)) {
      return problem("app " + base::Quote(id) + " is in unknown group " + base::Quote(app.group));
    }
  }
  for (const auto& g : atSea.allowGroups) {
    if (!IsGroup(g)) return problem("at sea mode names unknown group " + base::Quote(g));
  }
  for (const auto* plan : {&quiet, &study}) {
    if (*plan) {
      if (auto ok = checkPlan(**plan, isService); !ok) return ok;
    }
  }
  return {};
}

}  // namespace engine::rules
