/*
 * Checks the first and last key of each run for four times: midday, a late evening in a zone three
 * hours ahead, just after midnight on the first of a month, and a week that runs into the next
 * year.
 */
#include "windows/clean/week.h"

#include <gtest/gtest.h>

namespace windows::clean {
namespace week_test {

TEST(Week, DaysAroundTheCleanInItsOwnZone) {
  struct Case {
    base::Time at;
    std::string firstBefore, lastBefore, firstAfter, lastAfter;
  } cases[] = {
      {base::Time::FromCivil(2026, 3, 10, 12, 0, 0), "2026-03-09", "2026-03-03", "2026-03-10", "2026-03-16"},
      // 23:30 at UTC+3 is 20:30 UTC: still the 10th where the clean ran.
      {base::Time::FromCivil(2026, 3, 10, 23, 30, 0, 0, 3 * 3600), "2026-03-09", "2026-03-03", "2026-03-10",
       "2026-03-16"},
      {base::Time::FromCivil(2026, 3, 1, 0, 10, 0), "2026-02-28", "2026-02-22", "2026-03-01", "2026-03-07"},
      {base::Time::FromCivil(2026, 12, 29, 8, 0, 0), "2026-12-28", "2026-12-22", "2026-12-29", "2027-01-04"},
  };
  for (const Case& c : cases) {
    Weeks w = Week(c.at);
    EXPECT_EQ(w.before.front(), c.firstBefore);
    EXPECT_EQ(w.before.back(), c.lastBefore);
    EXPECT_EQ(w.after.front(), c.firstAfter);
    EXPECT_EQ(w.after.back(), c.lastAfter);
  }
}

}  // namespace week_test
}  // namespace windows::clean
