#include <gtest/gtest.h>

#include "windows/rampart/book.h"

namespace windows::rampart {
namespace fleet_test {

constexpr std::string_view kVol = "\\device\\harddiskvolume3";
std::string on(std::string_view inside) { return std::string(kVol) + std::string(inside); }

const base::Time kNow = base::Time::FromCivil(2026, 3, 2, 12, 0, 0);
const std::string kUnreadable = "New rules arrived but could not be read. The last working rules stay in use.";

Book fleetBook() {
  Book b = NewBook();
  b.systemVolume = kVol;
  EXPECT_TRUE(b.Add("win:steam.exe", "steam.exe", on("\\games\\steam.exe"), "games"));
  EXPECT_TRUE(b.Add("win:zoom.exe", "zoom.exe", on("\\apps\\zoom.exe"), "work"));
  EXPECT_TRUE(b.Add("win:tool.exe", "tool.exe", on("\\x\\tool.exe"), "other"));
  b.rules.apps["win:steam.exe"].wifi = false;
  b.rules.apps["win:steam.exe"].route = "direct";
  b.rules.apps["win:zoom.exe"].mobile = true;
  b.newPrograms = {{"win:new.exe", "new.exe", on("\\n\\new.exe"), kNow, false}};
  engine::rules::Quiet own;
  own.on = true;
  own.self = true;
  own.windows = {{1320, 360, {1, 2, 3}}};
  own.groups = {"games"};
  b.rules.quiet = own;
  return b;
}

const char* kProfile = R"({
  "version": 7,
  "rules": {
    "version": 1,
    "groups": {"games": {"wifi": false}},
    "apps": {"win:zoom.exe": {"group": "work", "wifi": false}, "win:ghost.exe": {"group": "games"}},
    "newAppAllowed": true,
    "atSea": {"allowGroups": ["banking"], "allowApps": ["win:zoom.exe", "win:ghost.exe"]},
    "quiet": {"on": true, "windows": [{"from": 600, "to": 700, "days": [1]}], "all": true}
  },
  "exceptions": {
    "deck-pc": {"allow": ["win:new.exe"], "block": ["win:tool.exe"]},
    "Bridge-PC": {"allow": ["win:tool.exe"]}
  }
})";

TEST(Follow, ProfileAndExceptionsApplied) {
  Book b = fleetBook();
  auto social = b.rules.groups["social"];
  auto version = b.Follow(kProfile, "  DECK-PC ");
  ASSERT_TRUE(version) << version.error().What();
  EXPECT_EQ(*version, 7);
  EXPECT_EQ(b.fleetProfile, 7);

  // Groups the profile names are replaced whole; the others keep the book's policy.
  EXPECT_EQ(b.rules.groups["games"].wifi, false);
  EXPECT_FALSE(b.rules.groups["games"].mobile.has_value());
  EXPECT_EQ(b.rules.groups["social"].wifi, social.wifi);
  EXPECT_EQ(b.rules.groups["banking"].route, "direct");
  EXPECT_TRUE(b.rules.newAppAllowed);
  EXPECT_EQ(b.rules.atSea.allowGroups, std::vector<std::string>{"banking"});
  EXPECT_EQ(b.rules.atSea.allowApps, std::vector<std::string>{"win:zoom.exe"});

  // A program the profile does not name follows its group; one it names takes the admin's entry.
  const auto& steam = b.rules.apps["win:steam.exe"];
  EXPECT_EQ(steam.group, "games");
  EXPECT_FALSE(steam.wifi.has_value());
  EXPECT_EQ(steam.route, "");
  EXPECT_EQ(b.rules.apps["win:zoom.exe"].wifi, false);
  EXPECT_FALSE(b.rules.apps["win:zoom.exe"].mobile.has_value());
  EXPECT_FALSE(b.rules.apps.contains("win:ghost.exe"));
  EXPECT_FALSE(b.programs.contains("win:ghost.exe"));

  // The device's exceptions: the waiting program is taken in and allowed everywhere.
  EXPECT_TRUE(b.newPrograms.empty());
  ASSERT_TRUE(b.programs.contains("win:new.exe"));
  const auto& fresh = b.rules.apps["win:new.exe"];
  EXPECT_EQ(fresh.wifi, true);
  EXPECT_EQ(fresh.mobile, true);
  EXPECT_EQ(fresh.roaming, true);
  EXPECT_EQ(b.rules.apps["win:tool.exe"].wifi, false);
  EXPECT_EQ(b.rules.apps["win:tool.exe"].roaming, false);

  // The book keeps its own plans.
  ASSERT_TRUE(b.rules.quiet);
  EXPECT_TRUE(b.rules.quiet->self);
  EXPECT_FALSE(b.rules.quiet->all);
}

TEST(Follow, ExceptionKeysAreMatchedInSmallLetters) {
  Book b = fleetBook();
  ASSERT_TRUE(b.Follow(kProfile, "Bridge-PC"));  // the key "Bridge-PC" is not in small letters
  EXPECT_FALSE(b.rules.apps["win:tool.exe"].wifi.has_value());
}

TEST(Follow, AnAdminEntryInAGroupTheBookLacksIsNotTaken) {
  Book b = fleetBook();
  b.rules.groups.erase("travel");
  ASSERT_TRUE(
      b.Follow(R"({"version":1,"rules":{"version":1,"apps":{"win:steam.exe":{"group":"travel","wifi":true}}}})", "pc"));
  EXPECT_EQ(b.rules.apps["win:steam.exe"].group, "games");
  EXPECT_FALSE(b.rules.apps["win:steam.exe"].wifi.has_value());
}

TEST(Follow, BrokenOrRefusedTextsLeaveTheBookByteIdentical) {
  const char* texts[] = {
      "{broken",
      "[]",
      R"({"version":0,"rules":{"version":1}})",
      R"({"version":-3,"rules":{"version":1}})",
      R"({"version":1})",
      R"({"version":1,"rules":null})",
      R"({"version":1,"rules":"text"})",
      R"({"version":1,"rules":{"version":2}})",
      R"({"version":1,"rules":{"version":1,"groups":{"boats":{}}}})",
      R"({"version":1,"rules":{"version":1,"study":{"on":true,"sites":["chess"]}}})",
      R"({"version":1,"rules":{"version":1},"exceptions":{"pc":{"allow":"win:a.exe"}}})",
  };
  for (const char* text : texts) {
    Book b = fleetBook();
    const std::string before = b.JSON();
    auto copy = FollowOnCopy(b, text, "deck-pc");
    ASSERT_FALSE(copy) << text;
    EXPECT_EQ(copy.error().What(), kUnreadable) << text;
    EXPECT_EQ(b.JSON(), before) << text;

    auto direct = b.Follow(text, "deck-pc");
    ASSERT_FALSE(direct) << text;
    EXPECT_EQ(direct.error().What(), kUnreadable) << text;
    EXPECT_EQ(b.JSON(), before) << text;
  }
}

TEST(Follow, PlanSitesUseTheServiceLookup) {
  Book b = fleetBook();
  const char* text = R"({"version":2,"rules":{"version":1,"study":{"on":true,"sites":["netflix"]}}})";
  EXPECT_TRUE(b.Follow(text, "pc"));  // the built-in site list knows netflix
}

TEST(FollowOnCopy, KeepsTheBookAndGivesTheFollowedCopy) {
  Book b = fleetBook();
  b.quietOff = true;
  const std::string before = b.JSON();
  auto copy = FollowOnCopy(b, kProfile, "deck-pc");
  ASSERT_TRUE(copy) << copy.error().What();
  EXPECT_EQ(b.JSON(), before);
  EXPECT_EQ(copy->fleetProfile, 7);
  EXPECT_TRUE(copy->rules.newAppAllowed);
  EXPECT_TRUE(copy->quietOff);
  EXPECT_EQ(copy->systemVolume, kVol);

  Book direct = fleetBook();
  ASSERT_TRUE(direct.Follow(kProfile, "deck-pc"));
  EXPECT_EQ(copy->JSON(), direct.JSON());
}

TEST(TakeAnswer, Table) {
  const int64_t now = kNow.Unix();
  struct Case {
    std::string text;
    const char* label;
    std::string want;
    std::optional<base::Time> temp;  // the allowance for win:new.exe afterwards
  } cases[] = {
      {R"({"id":1,"device":"Deck-PC","app":"win:new.exe","until":-1})", "", "The admin did not unblock new.exe.", {}},
      {R"({"id":1,"device":"deck-pc","app":"win:new.exe","until":0})",
       "New Tool",
       "The admin unblocked New Tool. It works after the next rules update.",
       {}},
      {R"({"device":"deck-pc","app":"win:new.exe","until":)" + std::to_string(now + 2 * 86400) + "}", "",
       "The admin unblocked new.exe for now.", kNow + base::hours(24)},
      {R"({"device":"deck-pc","app":"win:new.exe","until":)" + std::to_string(now + 600) + "}", "",
       "The admin unblocked new.exe for now.", kNow + base::minutes(10)},
      {R"({"device":"deck-pc","app":"win:new.exe","until":)" + std::to_string(now) + "}", "", "", {}},
      {R"({"device":"deck-pc","app":"win:new.exe","until":9223372036854775807})", "",
       "The admin unblocked new.exe for now.", kNow + base::hours(24)},
      {R"({"device":"deck-pc","app":"win:new.exe","until":-2})", "", "", {}},
      {R"({"device":"other-pc","app":"win:new.exe","until":-1})", "", "", {}},
      {R"({"device":"deck-pc","app":"","until":-1})", "", "", {}},
      {R"({"device":"deck-pc","app":"win:new.exe","until":"soon"})", "", "", {}},
      {"not json", "", "", {}},
  };
  for (const auto& c : cases) {
    Book b = fleetBook();
    const std::string before = b.JSON();
    EXPECT_EQ(b.TakeAnswer(c.text, "deck-pc", c.label, kNow), c.want) << c.text;
    if (!c.temp) {
      EXPECT_EQ(b.JSON(), before) << c.text;
      continue;
    }
    ASSERT_TRUE(b.temp.contains("win:new.exe")) << c.text;
    EXPECT_EQ(b.temp["win:new.exe"], *c.temp) << c.text;
    EXPECT_TRUE(b.programs.contains("win:new.exe")) << c.text;  // taken out of the queue
    EXPECT_TRUE(b.newPrograms.empty()) << c.text;
    EXPECT_TRUE(b.Decide("win:new.exe", kNow).allowed) << c.text;
  }
}

}  // namespace fleet_test
}  // namespace windows::rampart
