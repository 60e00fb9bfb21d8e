/*
 * Builds two runs of seven day keys around a time, stepping by whole days from noon of the time's
 * own date, in its own offset.
 */
#include "windows/clean/week.h"

namespace windows::clean {

Weeks Week(base::Time t) {
  base::Civil c = t.ToCivil();
  base::Time noon = base::Time::FromCivil(c.year, c.month, c.day, 12, 0, 0, 0, t.Offset());
  Weeks w;
  for (int i = 0; i < 7; ++i) {
    w.before[static_cast<size_t>(i)] = base::DayKey(noon - base::hours(24) * (i + 1));
    w.after[static_cast<size_t>(i)] = base::DayKey(noon + base::hours(24) * i);
  }
  return w;
}

}  // namespace windows::clean
