// Laying a plan: each filter that differs from what is laid gets its new rules before its old
// ones go, so a change never leaves a gap; filters the plan no longer has are taken away, and
// the standing kill switch with them when the plan holds none.

#include <algorithm>

#include "base/text.h"
#include "windows/svc/wall.h"
#include "windows/svc/wall_hold.h"
#include "windows/svc/wall_rules.h"

namespace windows::svc {

base::Result<> Wall::Apply(const std::vector<rampart::Filter>& plan) {
  std::lock_guard lock(mu_);
  if (!lost_) {
    auto laid = apply(plan);
    if (laid || !laid.error().IsClosed()) return laid;
    lost_ = true;
  }
  if (auto opened = reopen(); !opened) return opened;
  auto laid = apply(plan);
  if (!laid && laid.error().IsClosed()) lost_ = true;
  return laid;
}

std::vector<std::string> Wall::Unlaid() {
  std::lock_guard lock(mu_);
  return {unlaid_.begin(), unlaid_.end()};
}

base::Result<> Wall::apply(const std::vector<rampart::Filter>& plan) {
  last_ = plan;
  applied_ = true;
  unlaid_.clear();
  uint64_t luid = tunnel_();
  std::optional<base::Error> kept;
  std::set<std::string> wanted;
  for (const auto& f : plan) {
    wanted.insert(f.Key);
    std::string spelt;
    if (auto it = spelt_.find(base::AsciiLower(f.App)); it != spelt_.end()) spelt = it->second;
    auto placed = have_.find(f.Key);
    const Placed* old = placed == have_.end() ? nullptr : &placed->second;
    bool unchanged = old && old->filter == f && old->spelt == spelt;
    if (unchanged && !old->ids.empty() && !(f.Tunnel && old->luid != luid)) continue;
    if (auto r = lay(f, old, luid, spelt, kept); !r) return r;
  }
  for (auto it = have_.begin(); it != have_.end();) {
    if (wanted.contains(it->first)) {
      ++it;
      continue;
    }
    drop(it->second);
    it = have_.erase(it);
  }
  bool holds = std::ranges::any_of(plan, [](const rampart::Filter& f) { return f.Hold; });
  if (!holds && held_) ClearHold(*hs_);
  held_ = holds;
  if (kept) return base::Fail(*kept);
  return {};
}

base::Result<> Wall::lay(const rampart::Filter& f, const Placed* old, uint64_t luid, const std::string& spelt,
                         std::optional<base::Error>& kept) {
  auto made = RulesFor(f, luid, spelt);
  if (!made) return base::Fail(base::Wrap(f.Key, made.error()));
  const auto& rules = *made;
  if (f.Hold && !rules.empty()) {
    if (auto r = HoldLayer(*hs_); !r) return base::Fail(base::Wrap("standing kill switch", r.error()));
  }
  Placed now{f, luid, spelt, {}};
  for (const auto& rule : rules) {
    base::Result<> added;
    if (f.Hold) {
      if (!f.Permit) unnote(rule.id);
      (void)hs_->DeleteRule(rule.id);
      added = hs_->AddRule(rule);
    } else {
      added = s_->AddRule(rule);
    }
    if (!added) {
      base::Error cause = base::Wrap(f.Key, added.error());
      // Without its connection the engine takes nothing more, whatever the filter.
      if (cause.IsClosed()) return base::Fail(cause);
      if (!f.Permit && f.App.empty()) {
        for (const auto& id : now.ids) {
          unnote(id);
          (void)(f.Hold ? hs_ : s_)->DeleteRule(id);
        }
        return base::Fail(cause);
      }
      if (f.Permit && f.App.empty() && !kept) kept = cause;
      if (f.Permit && !f.App.empty()) unlaid_.insert(f.App);
      continue;
    }
    now.ids.push_back(rule.id);
    if (!f.Permit) note(rule.id, f.Note);
  }
  if (old && f.Hold) {
    // A standing rule keeps its identifier; one whose layer the new filter no longer uses goes.
    for (const auto& id : old->ids) {
      if (std::ranges::find(now.ids, id) != now.ids.end()) continue;
      if (!f.Permit) unnote(id);
      (void)hs_->DeleteRule(id);
    }
  } else if (old) {
    drop(*old);
  }
  have_[f.Key] = std::move(now);
  return {};
}

void Wall::drop(const Placed& p) {
  for (const auto& id : p.ids) {
    if (!p.filter.Permit) unnote(id);
    (void)(p.filter.Hold ? hs_ : s_)->DeleteRule(id);
  }
}

void Wall::note(const platform::Guid& id, const std::string& text) {
  if (auto n = engine_->RuleNumber(id)) notes_[*n] = text;
}

void Wall::unnote(const platform::Guid& id) {
  if (auto n = engine_->RuleNumber(id)) notes_.erase(*n);
}

}  // namespace windows::svc
