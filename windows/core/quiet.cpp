// Which quiet-time plans are in force, and the mark that tells the tick when to plan again.

#include <cstdio>

#include "windows/core/core.h"

namespace windows::core {

namespace {

// A plan the user set for themselves always applies; the admin's own PC ignores the
// plans its admin did not mark as the user's own.
bool applies(const engine::rules::Quiet& plan, bool admin) { return !admin || plan.self; }

std::string monthDayClock(base::Time t) {
  base::Civil c = t.ToCivil();
  char text[16];
  std::snprintf(text, sizeof text, "%02d%02d %02d%02d", c.month, c.day, c.hour, c.minute);
  return text;
}

}  // namespace

void Core::quiet() {
  bool admin = prof_ && prof_->Admin;
  const auto& rules = book_.rules;
  book_.quietOff = rules.quiet && admin && !rules.quiet->self;
  if (!rules.study) {
    book_.studyOff = false;
  } else if (admin && !rules.study->self) {
    book_.studyOff = true;
  } else {
    book_.studyOff = now() < book_.studyBreakUntil;
  }
  planMark_ = mark(now());
}

std::string Core::mark(base::Time now) const {
  bool admin = prof_ && prof_->Admin;
  std::string m;
  for (const auto* plan : {&book_.rules.quiet, &book_.rules.study}) {
    if (!*plan) continue;
    if (applies(**plan, admin)) m += monthDayClock(engine::rules::Until(*plan, now));
    m += "|";
  }
  if (now < book_.studyBreakUntil) m += "break";
  return m;
}

}  // namespace windows::core
