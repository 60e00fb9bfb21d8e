// Study-time breaks and the study part of the screen state. The book counts the breaks of
// the day; a break lifts the resting through the bring-up step and ends by itself.

#include "windows/core/core.h"

namespace windows::core {

namespace {
std::string clockAt(base::Time t, base::Time now) { return base::HourMinute(t.In(now.Offset())); }
}  // namespace

Reply Core::studyBreak() {
  base::Time now = this->now();
  base::Time until = engine::rules::Until(book_.rules.study, now);
  if (!book_.rules.study || book_.studyOff || until.IsZero()) {
    return Answer(false, "Study time is not resting anything right now.");
  }
  std::string title = engine::rules::Title(book_.rules.study, "Study time");
  if (!book_.TakeBreak(now)) {
    return Answer(false, "Today's breaks are used. " + title + " carries on until " + clockAt(until, now) + ".");
  }
  if (!commit()) return Answer(false, notKept());
  return Answer(true, "A break until " + clockAt(book_.studyBreakUntil, now) + ". " + title + " carries on after it.");
}

void Core::studyState(core::State& s, base::Time now) const {
  const rampart::Book& b = book_;
  s.Study = b.rules.study;
  s.BreaksLeft = b.BreaksLeft(now);
  if (now < b.studyBreakUntil) {
    s.BreakUntil = clockAt(b.studyBreakUntil, now);
  } else if (!b.studyOff) {
    if (base::Time until = engine::rules::Until(b.rules.study, now); !until.IsZero())
      s.StudyUntil = clockAt(until, now);
  }
  s.SitesError = namesErr_;
  s.SitesRest = sitesRest_;
  s.Lock = settingsLockView(now);
}

}  // namespace windows::core
