#include "engine/core/sites.h"

#include <algorithm>
#include <array>

namespace engine::core {
namespace {

bool namesSites(const std::optional<rules::Quiet>& plan) { return plan && plan->on && !plan->sites.empty(); }

// The name is the entry itself or a name under it.
bool atOrUnder(std::string_view name, std::string_view entry) {
  if (name == entry) return true;
  return name.size() > entry.size() && name.ends_with(entry) && name[name.size() - entry.size() - 1] == '.';
}

struct PlanRef {
  const std::optional<rules::Quiet>& plan;
  bool off;
  std::string_view title;
};

// Quiet hours before study time: the first plan to rest a name gives the reason.
std::array<PlanRef, 2> plansOf(const rules::Set& set, const rules::State& state) {
  return {PlanRef{set.quiet, state.QuietOff, "Quiet hours"}, PlanRef{set.study, state.StudyOff, "Study time"}};
}

}  // namespace

bool HasSites(const rules::Set& set) { return namesSites(set.quiet) || namesSites(set.study); }

std::vector<std::string> SiteNames(const Tables& tables, const rules::Quiet& plan) {
  std::vector<std::string> out;
  for (const auto& site : plan.sites) {
    if (const Service* service = tables.Find(site)) {
      out.insert(out.end(), service->domains.begin(), service->domains.end());
    } else {
      out.push_back(site);
    }
  }
  return out;
}

bool RestsSite(const Tables& tables, const std::optional<rules::Quiet>& plan, std::string_view name) {
  if (!namesSites(plan)) return false;
  const std::string n = NameForm(name);
  for (const auto& keep : plan->sitesKeep) {
    if (atOrUnder(n, keep)) return false;
  }
  return std::ranges::any_of(SiteNames(tables, *plan), [&](const std::string& site) { return atOrUnder(n, site); });
}

std::vector<std::string> RestingSites(const Tables& tables, const rules::Set& set, const rules::State& state) {
  std::vector<std::string> out;
  for (const auto& p : plansOf(set, state)) {
    if (!namesSites(p.plan) || p.off || rules::Until(p.plan, state.local()).IsZero()) continue;
    auto names = SiteNames(tables, *p.plan);
    out.insert(out.end(), std::make_move_iterator(names.begin()), std::make_move_iterator(names.end()));
  }
  std::ranges::sort(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

Rest SiteRests(const Tables& tables, const rules::Set& set, std::string_view name, const rules::State& state) {
  if (state.Paused) return {};
  const std::string n = NameForm(name);
  for (const auto& p : plansOf(set, state)) {
    if (p.off || !RestsSite(tables, p.plan, n)) continue;
    const base::Time end = rules::Until(p.plan, state.local());
    if (end.IsZero()) continue;
    return {"Resting until " + base::HourMinute(end) + ": " + rules::Title(p.plan, p.title) + ".", true};
  }
  return {};
}

}  // namespace engine::core
