#include <algorithm>

#include "windows/rampart/book.h"

namespace windows::rampart {
namespace {

constexpr int kBreaksPerDay = 2;
constexpr base::Duration kBreakLength = base::minutes(10);

}  // namespace

int Book::BreaksLeft(base::Time now) const {
  if (studyBreakDay != base::DayKey(now)) return kBreaksPerDay;
  return std::max(0, kBreaksPerDay - studyBreaks);
}

bool Book::TakeBreak(base::Time now) {
  if (now < studyBreakUntil || BreaksLeft(now) == 0) return false;
  std::string today = base::DayKey(now);
  if (studyBreakDay != today) {
    studyBreakDay = today;
    studyBreaks = 0;
  }
  ++studyBreaks;
  studyBreakUntil = now + kBreakLength;
  return true;
}

}  // namespace windows::rampart
