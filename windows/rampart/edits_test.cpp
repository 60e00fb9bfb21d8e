#include <gtest/gtest.h>

#include "windows/rampart/book.h"

namespace windows::rampart {
namespace {

using engine::rules::App;
using engine::rules::Policy;

constexpr const char* kVol = "\\device\\harddiskvolume3";

std::string on(const char* inside) { return std::string(kVol) + inside; }

base::Time at(int day, int hour, int minute = 0) { return base::Time::FromCivil(2026, 3, day, hour, minute, 0); }

class Edits : public ::testing::Test {
 protected:
  void SetUp() override {
    book.systemVolume = kVol;
    book.Add("win:steam.exe", "steam.exe", on("\\games\\steam\\steam.exe"), "games");
    book.Add("win:epic.exe", "epic.exe", on("\\games\\epic\\epic.exe"), "games");
    book.Add("win:zoom.exe", "zoom.exe", on("\\apps\\zoom\\zoom.exe"), "work");
  }
  Book book = NewBook();
};

TEST_F(Edits, AddKeepsPathsSortedWithoutRepeatsAndNeverChangesARule) {
  book.rules.apps["win:steam.exe"].wifi = false;
  book.Add("win:steam.exe", "other-name", on("\\a\\steam.exe"), "other");
  book.Add("win:steam.exe", "other-name", on("\\a\\steam.exe"), "other");
  EXPECT_EQ(book.programs["win:steam.exe"].name, "steam.exe");
  EXPECT_EQ(book.programs["win:steam.exe"].paths,
            (std::vector<std::string>{on("\\a\\steam.exe"), on("\\games\\steam\\steam.exe")}));
  EXPECT_EQ(book.rules.apps["win:steam.exe"].group, "games");
  EXPECT_EQ(book.rules.apps["win:steam.exe"].wifi, false);
}

TEST_F(Edits, ForgetRemovesTheProgramEverywhere) {
  book.SeaProgram("win:zoom.exe", true);
  book.learned = {"win:zoom.exe", "win:steam.exe"};
  book.Forget("win:zoom.exe");
  EXPECT_FALSE(book.programs.contains("win:zoom.exe"));
  EXPECT_FALSE(book.rules.apps.contains("win:zoom.exe"));
  EXPECT_TRUE(book.rules.atSea.allowApps.empty());
  EXPECT_EQ(book.learned, std::vector<std::string>{"win:steam.exe"});
}

TEST_F(Edits, GroupFallsBackToOther) {
  book.rules.apps["win:blank.exe"] = App{};
  EXPECT_EQ(book.Group("win:steam.exe"), "games");
  EXPECT_EQ(book.Group("win:blank.exe"), "other");
  EXPECT_EQ(book.Group("win:unknown.exe"), "other");
}

TEST_F(Edits, SetGroupMakesEveryMemberFollowButKeepsRoutes) {
  auto& steam = book.rules.apps["win:steam.exe"];
  steam.wifi = true;
  steam.roaming = true;
  steam.route = "direct";
  steam.onlyInUse = true;
  book.rules.apps["win:zoom.exe"].wifi = true;
  ASSERT_TRUE(book.SetGroup("games", false));
  const Policy& games = book.rules.groups["games"];
  EXPECT_EQ(games.wifi, false);
  EXPECT_EQ(games.mobile, false);
  EXPECT_EQ(games.roaming, false);
  EXPECT_EQ(games.route, "");
  const App& after = book.rules.apps["win:steam.exe"];
  EXPECT_FALSE(after.wifi.has_value());
  EXPECT_FALSE(after.roaming.has_value());
  EXPECT_EQ(after.route, "direct");
  EXPECT_EQ(after.onlyInUse, true);
  EXPECT_EQ(book.rules.apps["win:zoom.exe"].wifi, true);  // another group is untouched

  std::string before = book.JSON();
  auto r = book.SetGroup("boats", true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What(), "There is no such group.");
  EXPECT_EQ(book.JSON(), before);
}

TEST_F(Edits, MoveMany) {
  std::string before = book.JSON();
  struct Case {
    std::vector<std::string> ids;
    const char* group;
    const char* error;
  } refused[] = {
      {{}, "work", "Tick the programs to move first."},
      {{"win:steam.exe", "win:gone.exe"}, "work",
       "One of these programs is no longer on the list. Look again and choose once more."},
      {{"win:steam.exe"}, "boats", "This program or group is not in the list."},
  };
  for (const auto& c : refused) {
    auto r = book.MoveMany(c.ids, c.group);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().What(), c.error);
    EXPECT_EQ(book.JSON(), before) << c.error;
  }

  book.rules.apps["win:steam.exe"].wifi = false;
  ASSERT_TRUE(book.MoveMany({"win:steam.exe", "win:epic.exe"}, "work"));
  EXPECT_EQ(book.Group("win:steam.exe"), "work");
  EXPECT_EQ(book.Group("win:epic.exe"), "work");
  EXPECT_EQ(book.rules.apps["win:steam.exe"].wifi, false);

  // A program without a rule stops the moves, keeping those made before it.
  book.rules.apps.erase("win:epic.exe");
  auto r = book.MoveMany({"win:steam.exe", "win:epic.exe", "win:zoom.exe"}, "games");
  ASSERT_FALSE(r);
  EXPECT_EQ(book.Group("win:steam.exe"), "games");
  EXPECT_EQ(book.Group("win:zoom.exe"), "work");
}

TEST_F(Edits, AtSeaListsStaySortedWithoutRepeats) {
  book.rules.atSea.allowApps = {"win:zoom.exe", "win:b.exe", "win:zoom.exe"};
  book.SeaProgram("win:a.exe", true);
  book.SeaProgram("win:zoom.exe", true);
  EXPECT_EQ(book.rules.atSea.allowApps, (std::vector<std::string>{"win:a.exe", "win:b.exe", "win:zoom.exe"}));
  book.SeaProgram("win:b.exe", false);
  EXPECT_EQ(book.rules.atSea.allowApps, (std::vector<std::string>{"win:a.exe", "win:zoom.exe"}));
  book.SeaGroup("work", true);
  book.SeaGroup("banking", true);
  book.SeaGroup("work", true);
  EXPECT_EQ(book.rules.atSea.allowGroups, (std::vector<std::string>{"banking", "work"}));
}

TEST_F(Edits, Answer) {
  book.newPrograms = {
      {"win:chrome.exe", "chrome.exe", on("\\web\\chrome.exe"), at(2, 9), false},
      {"win:tool.exe", "tool.exe", on("\\tools\\tool.exe"), at(2, 9), false},
      {"win:steam.exe", "steam.exe", on("\\copy\\steam.exe"), at(2, 9), true},
      {"win:zoom.exe", "zoom.exe", on("\\copy\\zoom.exe"), at(2, 9), true},
  };
  book.rules.apps["win:steam.exe"].wifi = false;

  EXPECT_FALSE(book.Answer(on("\\nowhere\\x.exe"), true));

  auto chrome = book.Answer(on("\\web\\chrome.exe"), true);  // allowed, in its known group
  ASSERT_TRUE(chrome);
  EXPECT_EQ(chrome->id, "win:chrome.exe");
  EXPECT_EQ(book.Group("win:chrome.exe"), "browsers");
  EXPECT_EQ(book.rules.apps["win:chrome.exe"].wifi, true);
  EXPECT_EQ(book.rules.apps["win:chrome.exe"].roaming, true);

  ASSERT_TRUE(book.Answer(on("\\tools\\tool.exe"), false));  // refused: taken in, blocked
  EXPECT_EQ(book.Group("win:tool.exe"), "other");
  EXPECT_EQ(book.rules.apps["win:tool.exe"].mobile, false);

  ASSERT_TRUE(book.Answer(on("\\copy\\steam.exe"), true));  // same-name copy: joins, rule unchanged
  EXPECT_EQ(book.programs["win:steam.exe"].paths.size(), 2u);
  EXPECT_EQ(book.rules.apps["win:steam.exe"].wifi, false);
  EXPECT_FALSE(book.rules.apps["win:steam.exe"].mobile.has_value());

  ASSERT_TRUE(book.Answer(on("\\copy\\zoom.exe"), false));  // refused copy: only leaves the queue
  EXPECT_EQ(book.programs["win:zoom.exe"].paths, std::vector<std::string>{on("\\apps\\zoom\\zoom.exe")});
  EXPECT_TRUE(book.newPrograms.empty());
}

TEST_F(Edits, AdmitTakesTheFirstOwnEntryInBlocked) {
  book.newPrograms = {
      {"win:steam.exe", "steam.exe", on("\\copy\\steam.exe"), at(2, 9), true},
      {"win:new.exe", "new.exe", on("\\one\\new.exe"), at(2, 9), true},
      {"win:new.exe", "new.exe", on("\\two\\new.exe"), at(2, 9), false},
      {"win:new.exe", "new.exe", on("\\three\\new.exe"), at(2, 9), false},
  };
  book.admit("win:steam.exe");  // known: nothing
  EXPECT_EQ(book.newPrograms.size(), 4u);
  book.admit("win:new.exe");
  EXPECT_EQ(book.programs["win:new.exe"].paths, std::vector<std::string>{on("\\two\\new.exe")});
  EXPECT_EQ(book.rules.apps["win:new.exe"].wifi, false);
  EXPECT_EQ(book.newPrograms.size(), 3u);
  book.admit("win:new.exe");  // known now
  EXPECT_EQ(book.newPrograms.size(), 3u);
}

TEST(Breaks, TwoADayTenMinutesEach) {
  Book b = NewBook();
  EXPECT_EQ(b.BreaksLeft(at(2, 9)), 2);
  EXPECT_TRUE(b.TakeBreak(at(2, 9)));
  EXPECT_EQ(b.studyBreakUntil, at(2, 9, 10));
  EXPECT_FALSE(b.TakeBreak(at(2, 9, 5)));  // one runs: refused without counting
  EXPECT_EQ(b.BreaksLeft(at(2, 9, 5)), 1);
  EXPECT_TRUE(b.TakeBreak(at(2, 9, 10)));
  EXPECT_EQ(b.BreaksLeft(at(2, 12)), 0);
  EXPECT_FALSE(b.TakeBreak(at(2, 12)));
  EXPECT_EQ(b.BreaksLeft(at(3, 8)), 2);
  EXPECT_TRUE(b.TakeBreak(at(3, 8)));
  EXPECT_EQ(b.studyBreakDay, "2026-03-03");
  EXPECT_EQ(b.studyBreaks, 1);
}

TEST(Expire, EndsWhatHasRunOut) {
  Book b = NewBook();
  b.temp = {{"win:a.exe", at(2, 9)}, {"win:b.exe", at(2, 11)}};
  b.pausedUntil = at(2, 10);
  b.updatesUntil = at(2, 12);
  b.learnUntil = at(2, 10);
  b.welcome = true;

  EXPECT_FALSE(b.Expire(at(2, 8)));
  EXPECT_TRUE(b.Expire(at(2, 10)));  // an end that now has reached counts as passed
  EXPECT_EQ(b.temp.size(), 1u);
  EXPECT_TRUE(b.temp.contains("win:b.exe"));
  EXPECT_TRUE(b.pausedUntil.IsZero());
  EXPECT_TRUE(b.learnUntil.IsZero());
  EXPECT_FALSE(b.welcome);
  EXPECT_EQ(b.updatesUntil, at(2, 12));
  EXPECT_FALSE(b.Expire(at(2, 10, 30)));
  EXPECT_TRUE(b.Expire(at(2, 12)));
  EXPECT_TRUE(b.temp.empty());
  EXPECT_TRUE(b.updatesUntil.IsZero());
  EXPECT_FALSE(b.Expire(at(5, 0)));
}

}  // namespace
}  // namespace windows::rampart
