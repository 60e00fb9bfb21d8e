#include <gtest/gtest.h>

#include "engine/rules/set.h"
#include "engine/rules/state.h"

namespace engine::rules {
namespace plan_window_test {

constexpr int kZone = 3600;
// 2026-12-14 is a Monday.
base::Time at(int day, int hour, int minute) { return base::Time::FromCivil(2026, 12, day, hour, minute, 0, 0, kZone); }

Quiet plan(std::vector<QuietWindow> windows) {
  Quiet q;
  q.on = true;
  q.windows = windows;
  q.groups = {"games"};
  return q;
}

TEST(Until, WindowsAcrossMidnight) {
  std::optional<Quiet> night = plan({{1320, 360, {1}}});  // Monday 22:00 to 06:00
  struct Case {
    base::Time t;
    base::Time want;
  } cases[] = {
      {at(14, 23, 0), at(15, 6, 0)},  {at(15, 5, 0), at(15, 6, 0)},  {at(15, 22, 30), base::Time()},
      {at(14, 21, 59), base::Time()}, {at(14, 22, 0), at(15, 6, 0)}, {at(15, 6, 0), base::Time()},
  };
  for (const auto& c : cases) EXPECT_EQ(Until(night, c.t), c.want) << base::FormatRfc3339(c.t);
}

TEST(Until, SameDayWindowIncludesStartExcludesEnd) {
  std::optional<Quiet> work = plan({{540, 1020, {1, 2, 3, 4, 5}}});
  EXPECT_EQ(Until(work, at(14, 9, 0)), at(14, 17, 0));
  EXPECT_EQ(Until(work, at(14, 16, 59)), at(14, 17, 0));
  EXPECT_EQ(Until(work, at(14, 17, 0)), base::Time());
  EXPECT_EQ(Until(work, at(13, 10, 0)), base::Time());  // Sunday
}

TEST(Until, LaterEndWinsAndOffOrAbsentGiveZero) {
  std::optional<Quiet> two = plan({{480, 600, {1}}, {420, 720, {1}}});
  EXPECT_EQ(Until(two, at(14, 9, 0)), at(14, 12, 0));
  two->on = false;
  EXPECT_EQ(Until(two, at(14, 9, 0)), base::Time());
  EXPECT_EQ(Until(std::nullopt, at(14, 9, 0)), base::Time());
}

TEST(Until, ComputedInTheTimesOwnZone) {
  std::optional<Quiet> morning = plan({{480, 600, {1}}});                // Monday 08:00 to 10:00
  base::Time utc = base::Time::FromCivil(2026, 12, 14, 7, 30, 0, 0, 0);  // 08:30 at kZone
  EXPECT_EQ(Until(morning, utc), base::Time());
  EXPECT_EQ(Until(morning, utc.In(kZone)), at(14, 10, 0));
}

TEST(Title, NameOrDefault) {
  std::optional<Quiet> p = plan({});
  EXPECT_EQ(Title(p, "Quiet hours"), "Quiet hours");
  p->name = "  Homework  ";
  EXPECT_EQ(Title(p, "Study time"), "Homework");
  p->name = "   ";
  EXPECT_EQ(Title(p, "Study time"), "Study time");
  EXPECT_EQ(Title(std::nullopt, "Quiet hours"), "Quiet hours");
}

TEST(Covers, SystemAndKeepNeverCovered) {
  std::optional<Quiet> p = plan({});
  p->all = true;
  p->keep = {"win:teams.exe"};
  EXPECT_TRUE(Covers(p, "win:any.exe", "other"));
  EXPECT_FALSE(Covers(p, "win:svchost.exe", "system"));
  EXPECT_FALSE(Covers(p, "win:teams.exe", "work"));
  p->all = false;
  EXPECT_TRUE(Covers(p, "win:steam.exe", "games"));
  EXPECT_FALSE(Covers(p, "win:word.exe", "work"));
  p->apps = {"win:word.exe"};
  EXPECT_TRUE(Covers(p, "win:word.exe", "work"));
  p->on = false;
  EXPECT_FALSE(Covers(p, "win:steam.exe", "games"));
}

}  // namespace plan_window_test
}  // namespace engine::rules
