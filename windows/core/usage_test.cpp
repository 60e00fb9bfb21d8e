#include "windows/core/usage.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace windows::core {
namespace usage_test {

base::Time at(int month, int day, int hour, int minute = 0) {
  return base::Time::FromCivil(2026, month, day, hour, minute, 0, 0, 2 * 3600);
}

TEST(UsageTest, ParseTakesOnlyWholeRecords) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"days":{"2026-03-01":{"win:a.exe":[10,20]}},"names":{"win:a.exe":"a.exe"}})", true},
      {R"({"days":{}})", true},  // names missing: an empty map
      {R"({"names":{}})", false},
      {R"({"days":null})", false},
      {R"({"days":{"2026-03-01":{"win:a.exe":[10]}}})", false},
      {R"({"days":{"2026-03-01":{"win:a.exe":[1,2,3]}}})", false},
      {R"({"days":{"2026-03-01":{"win:a.exe":[-1,2]}}})", false},
      {R"({"days":[]})", false},
      {"{\"days\":", false},
  };
  for (const Case& c : cases) {
    auto use = ParseUsage(c.text);
    EXPECT_EQ(use.has_value(), c.ok) << c.text;
    if (use) {
      EXPECT_TRUE(use->Names.Made()) << c.text;
      EXPECT_EQ(base::json::Encode(*use).find("null"), std::string::npos) << c.text;
    }
  }
}

TEST(UsageTest, RoundTripsAsCompactJson) {
  Usage use;
  use.Days.Make();
  use.Names.Make();
  AddUse(use, at(3, 1, 10), "win:a.exe", "a.exe", 5, 7);
  EXPECT_EQ(base::json::Encode(use), R"({"days":{"2026-03-01":{"win:a.exe":[5,7]}},"names":{"win:a.exe":"a.exe"}})");
  auto back = ParseUsage(base::json::Encode(use));
  ASSERT_TRUE(back);
  EXPECT_EQ(UseOn(*back, "2026-03-01", "win:a.exe"), 12u);
}

TEST(UsageTest, DaysFollowTheLocalDateAcrossMidnight) {
  EXPECT_EQ(LastDays(at(3, 1, 0, 5), 3), (std::vector<std::string>{"2026-03-01", "2026-02-28", "2026-02-27"}));
  EXPECT_EQ(LastDays(at(3, 1, 23, 55), 2), (std::vector<std::string>{"2026-03-01", "2026-02-28"}));

  Usage use;
  AddUse(use, at(2, 28, 23, 59), "win:a.exe", "a.exe", 100, 0);
  AddUse(use, at(3, 1, 0, 1), "win:a.exe", "a.exe", 0, 1);
  AddUse(use, at(3, 1, 0, 1), "win:b.exe", "b.exe", 2, 2);
  AddUse(use, at(2, 14, 12), "win:a.exe", "a.exe", 1000, 0);  // outside a 14-day reach from 1 March
  auto today = UseByProgram(use, at(3, 1, 12), 1);
  EXPECT_EQ(today, (std::map<std::string, uint64_t, std::less<>>{{"win:a.exe", 1}, {"win:b.exe", 4}}));
  auto fortnight = UseByProgram(use, at(3, 1, 12), 14);
  EXPECT_EQ(fortnight, (std::map<std::string, uint64_t, std::less<>>{{"win:a.exe", 101}, {"win:b.exe", 4}}));
}

TEST(UsageTest, OnlyTheFirstCountsOfANewDayPrune) {
  Usage use;
  use.Days["2026-01-20"]["win:old.exe"] = UsePair{1, 1};   // more than 35 days before 1 March
  use.Days["2026-01-26"]["win:edge.exe"] = UsePair{1, 1};  // exactly 35 days before 2 March
  use.Days["2026-03-01"]["win:a.exe"] = UsePair{1, 1};

  AddUse(use, at(3, 1, 12), "win:a.exe", "a.exe", 1, 1);  // today exists already: nothing drops
  EXPECT_TRUE(use.Days.contains("2026-01-20"));

  AddUse(use, at(3, 2, 0, 1), "win:a.exe", "a.exe", 1, 1);  // first counts of 2 March
  EXPECT_FALSE(use.Days.contains("2026-01-20"));
  EXPECT_TRUE(use.Days.contains("2026-01-26"));
  EXPECT_EQ(UseOn(use, "2026-03-02", "win:a.exe"), 2u);
  EXPECT_EQ(UseOn(use, "2026-03-01", "win:a.exe"), 4u);
}

}  // namespace usage_test
}  // namespace windows::core
