#include <algorithm>

#include "base/text.h"
#include "engine/rules/groups.h"
#include "engine/rules/holds.h"
#include "engine/rules/set.h"

namespace engine::rules {
base::Time Until(const std::optional<Quiet>& plan, base::Time t) {
  if (!plan || !plan->on) return {};
  base::Civil c = t.ToCivil();
  int today = c.weekday;
  int yesterday = today == 1 ? 7 : today - 1;
  int minute = c.hour * 60 + c.minute;
  base::Time start = t.StartOfDay();
  base::Time best;
  for (const auto& w : plan->windows) {
    base::Time end;
    if (w.from < w.to) {
      if (Holds(w.days, today) && w.from <= minute && minute < w.to) end = start + base::minutes(w.to);
    } else if (w.to < w.from) {
      if (Holds(w.days, today) && minute >= w.from) {
        end = start + base::hours(24) + base::minutes(w.to);
      } else if (Holds(w.days, yesterday) && minute < w.to) {
        end = start + base::minutes(w.to);
      }
    }
    if (!end.IsZero() && end > best) best = end;
  }
  return best;
}

std::string Title(const std::optional<Quiet>& plan, std::string_view fallback) {
  if (plan) {
    auto name = base::TrimSpace(plan->name);
    if (!name.empty()) return std::string(name);
  }
  return std::string(fallback);
}

bool Covers(const std::optional<Quiet>& plan, std::string_view id, std::string_view group) {
  if (!plan || !plan->on || group == SystemGroup || Holds(plan->keep, id)) return false;
  return plan->all || Holds(plan->apps, id) || Holds(plan->groups, group);
}

}  // namespace engine::rules
