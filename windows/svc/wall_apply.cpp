// Laying a plan: the standing filters in one transaction of the standing session, then the
// others in one of the working session. Each filter that differs from what is laid gets its
// new rules before its old ones go; filters the plan no longer has are taken away, and the
// standing kill switch with them when the plan holds none.

#include <algorithm>
#include <tuple>

#include "base/text.h"
#include "windows/svc/wall.h"
#include "windows/svc/wall_hold.h"
#include "windows/svc/wall_rules.h"

namespace windows::svc {
namespace {

// What the wall does when a rule of a filter fails to lay.
enum class OnFailure {
  Stop,    // the engine connection is gone and takes nothing more: the apply ends, its transaction is dropped
  End,     // a block for every program: what the filter laid so far goes, and the apply ends with the error
  Report,  // a permit for every program: the rest is laid, and the first such error is the apply's result
  Unlaid,  // a program's permit: the rest is laid, and the program is listed as unlaid
  Pass,    // a program's block: the rest is laid
};

OnFailure onFailure(const rampart::Filter& f, const base::Error& cause) {
  if (cause.IsClosed()) return OnFailure::Stop;
  if (f.App.empty()) return f.Permit ? OnFailure::Report : OnFailure::End;
  return f.Permit ? OnFailure::Unlaid : OnFailure::Pass;
}

// Runs work in one transaction of the session and commits what it laid, also when it failed part-way.
// Without its connection the engine takes nothing, not even the commit, so then it aborts. When the
// engine keeps nothing of it, the records are put back as they were at the begin.
template <typename Work, typename... Records>
base::Result<> inTransaction(platform::FilterSession& session, Work work, Records&... records) {
  if (auto begun = session.BeginTransaction(); !begun) return begun;
  std::tuple<Records...> before{records...};
  auto restore = [&] { std::tie(records...) = std::move(before); };
  base::Result<> result = work();
  if (!result && result.error().IsClosed()) {
    (void)session.AbortTransaction();
    restore();
    return result;
  }
  if (auto committed = session.CommitTransaction(); !committed) {
    restore();
    return committed;
  }
  return result;
}

}  // namespace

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
  // The standing kill switch first: once it is in, the working rules follow.
  if (auto r = applyPart(plan, true, luid, kept); !r) return r;
  if (auto r = applyPart(plan, false, luid, kept); !r) return r;
  if (kept) return base::Fail(*kept);
  return {};
}

std::string Wall::speltOf(const rampart::Filter& f) const {
  auto it = spelt_.find(base::AsciiLower(f.App));
  return it == spelt_.end() ? "" : it->second;
}

bool Wall::unchanged(const rampart::Filter& f, uint64_t luid) const {
  auto placed = have_.find(f.Key);
  if (placed == have_.end()) return false;
  const Placed& old = placed->second;
  return old.filter == f && old.spelt == speltOf(f) && !old.rules.empty() && !(f.Tunnel && old.luid != luid);
}

base::Result<> Wall::applyPart(const std::vector<rampart::Filter>& plan, bool standing, uint64_t luid,
                               std::optional<base::Error>& kept) {
  platform::FilterSession& session = standing ? *hs_ : *s_;
  std::set<std::string> wanted;
  std::vector<const rampart::Filter*> todo;
  for (const auto& f : plan) {
    if (f.Hold != standing) continue;
    wanted.insert(f.Key);
    if (!unchanged(f, luid)) todo.push_back(&f);
  }
  std::vector<std::string> gone;
  for (const auto& [key, placed] : have_) {
    if (placed.filter.Hold == standing && !wanted.contains(key)) gone.push_back(key);
  }
  bool clear = standing && wanted.empty() && held_;
  if (todo.empty() && gone.empty() && !clear) return {};

  auto layAll = [&]() -> base::Result<> {
    for (const auto* f : todo) {
      auto placed = have_.find(f->Key);
      const Placed* old = placed == have_.end() ? nullptr : &placed->second;
      if (auto r = lay(*f, old, luid, speltOf(*f), kept); !r) return r;
    }
    for (const auto& key : gone) {
      drop(have_.at(key));
      have_.erase(key);
    }
    if (clear) ClearHold(session);
    return {};
  };
  auto done = inTransaction(session, layAll, have_, notes_);
  if (done && standing) held_ = !wanted.empty();
  return done;
}

base::Result<uint64_t> Wall::layStanding(const platform::RuleSpec& rule) {
  if (auto laid = hs_->FindRule(rule.id); laid && laid->spec == rule) return laid->number;
  (void)hs_->DeleteRule(rule.id);
  return hs_->AddRule(rule);
}

base::Result<> Wall::lay(const rampart::Filter& f, const Placed* old, uint64_t luid, const std::string& spelt,
                         std::optional<base::Error>& kept) {
  auto made = RulesFor(f, luid, spelt);
  if (!made) return base::Fail(base::Wrap(f.Key, made.error()));
  const auto& rules = *made;
  if (f.Hold && !rules.empty()) {
    if (auto r = HoldLayer(*hs_); !r) return base::Fail(base::Wrap("standing kill switch", r.error()));
  }
  // A standing rule keeps its identifier, so its old note goes before it is laid again.
  if (old && f.Hold) {
    for (const auto& r : old->rules) notes_.erase(r.number);
  }
  Placed now{f, luid, spelt, {}};
  for (const auto& rule : rules) {
    auto added = f.Hold ? layStanding(rule) : s_->AddRule(rule);
    if (!added) {
      base::Error cause = base::Wrap(f.Key, added.error());
      switch (onFailure(f, cause)) {
        case OnFailure::Stop: return base::Fail(cause);
        case OnFailure::End: drop(now); return base::Fail(cause);
        case OnFailure::Report:
          if (!kept) kept = cause;
          break;
        case OnFailure::Unlaid: unlaid_.insert(f.App); break;
        case OnFailure::Pass: break;
      }
      continue;
    }
    now.rules.push_back({rule.id, *added});
    if (!f.Permit) notes_[*added] = f.Note;
  }
  if (old && f.Hold) {
    // A standing rule whose layer the new filter no longer uses goes.
    for (const auto& r : old->rules) {
      if (std::ranges::none_of(now.rules, [&](const Laid& n) { return n.id == r.id; })) (void)hs_->DeleteRule(r.id);
    }
  } else if (old) {
    drop(*old);
  }
  have_[f.Key] = std::move(now);
  return {};
}

void Wall::drop(const Placed& p) {
  for (const auto& r : p.rules) {
    if (!p.filter.Permit) notes_.erase(r.number);
    (void)(p.filter.Hold ? hs_ : s_)->DeleteRule(r.id);
  }
}

}  // namespace windows::svc
