#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <span>

#include "base/json.h"
#include "engine/rules/groups.h"
#include "windows/rampart/book.h"

namespace windows::rampart {
namespace edits_test {

using engine::rules::App;
using engine::rules::Policy;

constexpr const char* kVol = "\\device\\harddiskvolume3";

std::string on(const char* inside) { return std::string(kVol) + inside; }

base::Time at(int day, int hour, int minute = 0) { return base::Time::FromCivil(2026, 3, day, hour, minute, 0); }

class Edits : public ::testing::Test {
 protected:
  void SetUp() override {
    book.systemVolume = kVol;
    EXPECT_TRUE(book.Add("win:steam.exe", "steam.exe", on("\\games\\steam\\steam.exe"), "games"));
    EXPECT_TRUE(book.Add("win:epic.exe", "epic.exe", on("\\games\\epic\\epic.exe"), "games"));
    EXPECT_TRUE(book.Add("win:zoom.exe", "zoom.exe", on("\\apps\\zoom\\zoom.exe"), "work"));
  }
  Book book = NewBook();
};

TEST_F(Edits, AddKeepsPathsSortedWithoutRepeatsAndNeverChangesARule) {
  book.rules.apps["win:steam.exe"].wifi = false;
  EXPECT_TRUE(book.Add("win:steam.exe", "other-name", on("\\a\\steam.exe"), "other"));
  EXPECT_TRUE(book.Add("win:steam.exe", "other-name", on("\\a\\steam.exe"), "other"));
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
      {{"win:steam.exe", "win:gone.exe"},
       "work",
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
  EXPECT_TRUE(book.SeaGroup("work", true));
  EXPECT_TRUE(book.SeaGroup("banking", true));
  EXPECT_TRUE(book.SeaGroup("work", true));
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

// What the reader of book.json would refuse is refused by the edit itself, changing nothing.
TEST_F(Edits, RefuseWhatTheSavedBookCouldNotBeReadBackWith) {
  struct Case {
    std::string name;
    std::function<base::Result<>(Book&)> edit;
    std::string want;
  } cases[] = {
      {"add without an id", [](Book& b) { return b.Add("", "x.exe", on("\\x\\x.exe"), "other"); },
       "There is no such program."},
      {"add without a group", [](Book& b) { return b.Add("win:x.exe", "x.exe", on("\\x\\x.exe"), ""); },
       "There is no such group."},
      {"add in an unknown group", [](Book& b) { return b.Add("win:x.exe", "x.exe", on("\\x\\x.exe"), "boats"); },
       "There is no such group."},
      {"add a known program in an unknown group",
       [](Book& b) { return b.Add("win:zoom.exe", "zoom.exe", on("\\y\\zoom.exe"), "Work"); },
       "There is no such group."},
      {"at sea for no group", [](Book& b) { return b.SeaGroup("boats", true); }, "There is no such group."},
  };
  for (const auto& c : cases) {
    std::string before = book.JSON();
    auto got = c.edit(book);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().What(), c.want) << c.name;
    EXPECT_EQ(book.JSON(), before) << c.name;
  }
  // Taking a name that is no group off the list is harmless and allowed.
  book.rules.atSea.allowGroups = {"boats"};
  EXPECT_TRUE(book.SeaGroup("boats", false));
  EXPECT_TRUE(book.rules.atSea.allowGroups.empty());
}

// A queue entry read from a saved book may lack an ID: answering it only takes it off the queue.
TEST_F(Edits, AnswerForAnEntryWithoutAnIdOnlyLeavesTheQueue) {
  book.newPrograms = {{"", "odd.exe", on("\\odd\\odd.exe"), at(2, 9), false}};
  std::string rulesBefore = base::json::Encode(book.rules);
  ASSERT_TRUE(book.Answer(on("\\odd\\odd.exe"), true));
  EXPECT_TRUE(book.newPrograms.empty());
  EXPECT_EQ(base::json::Encode(book.rules), rulesBefore);
  EXPECT_TRUE(ParseBook(book.JSON()));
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

// Runs seeded random sequences of every edit, with good and bad arguments, and checks after each
// that the saved book reads back, equal to what was saved; a refused edit changes nothing.
class RandomEdits {
 public:
  explicit RandomEdits(uint32_t seed) : rng_(seed) { book_.systemVolume = kVol; }

  void Run(int steps) {
    for (int i = 0; i < steps; ++i) {
      now_ = now_ + base::minutes(static_cast<int>(rng_() % 180));
      const auto& [name, edit] = edits()[rng_() % edits().size()];
      const std::string before = book_.JSON();
      const bool refused = !edit(*this);
      const std::string saved = book_.JSON();
      if (refused) {
        EXPECT_EQ(saved, before) << "step " << i << ": refused " << name << " changed the book";
      }
      auto back = ParseBook(saved);
      ASSERT_TRUE(back) << "step " << i << " (" << name << "): " << back.error().What() << "\n" << saved;
      ASSERT_EQ(back->JSON(), saved) << "step " << i << " (" << name << ")";
    }
  }

 private:
  using Edit = std::function<bool(RandomEdits&)>;

  template <typename T, size_t N>
  const T& pick(const T (&from)[N]) {
    return from[rng_() % N];
  }
  bool coin() { return rng_() % 2 == 0; }
  std::string id() { return pick(kIds); }
  std::string group() {
    static const std::vector<std::string> groups = [] {
      std::vector<std::string> g(engine::rules::GroupIDs.begin(), engine::rules::GroupIDs.end());
      g.insert(g.end(), {"", "boats", "Games"});
      return g;
    }();
    return groups[rng_() % groups.size()];
  }
  std::string path() { return pick(kPaths); }
  // A fleet profile; one in four has rules that cannot be read.
  std::string profile() {
    const std::string version = std::to_string(++profiles_);
    if (rng_() % 4 == 0) return R"({"version":)" + version + R"(,"rules":{"version":1,"groups":{"boats":{}}}})";
    const std::string newAllowed = coin() ? "true" : "false";
    const std::string allow = id();
    const std::string block = id();
    return R"({"version":)" + version +
           R"(,"rules":{"version":1,"groups":{"games":{"wifi":false}},"apps":{"win:a.exe":{"group":"work"},)"
           R"("win:b.exe":{"group":"boats"}},"newAppAllowed":)" +
           newAllowed + R"(,"atSea":{"allowGroups":["banking"],"allowApps":["win:a.exe","win:none.exe"]}},)" +
           R"("exceptions":{"pc1":{"allow":[")" + allow + R"("],"block":[")" + block + R"("]}}})";
  }

  static constexpr const char* kIds[] = {"win:a.exe", "win:b.exe", "win:new.exe", "win:svchost.exe", ""};
  inline static const std::string kPaths[] = {
      on("\\apps\\a.exe"),
      on("\\apps\\b\\b.exe"),
      on("\\other\\a.exe"),
      on("\\windows\\system32\\svchost.exe"),
      on("\\users\\kim\\downloads\\new.exe"),
      on("\\program files\\steam\\steam.exe"),
      "",
      "c:\\odd",
  };
  // Every edit with arguments from the pools above, good and bad; false when it was refused.
  static std::span<const std::pair<const char*, Edit>> edits() {
    static const std::pair<const char*, Edit> all[] = {
        {"Add",
         [](RandomEdits& r) {
           const std::string id = r.id();
           const std::string path = r.path();
           const std::string group = r.group();
           return r.book_.Add(id, id.empty() ? "" : id.substr(4), path, group).has_value();
         }},
        {"Forget", [](RandomEdits& r) { return r.book_.Forget(r.id()), true; }},
        {"SetGroup",
         [](RandomEdits& r) {
           const std::string group = r.group();
           return r.book_.SetGroup(group, r.coin()).has_value();
         }},
        {"MoveMany",
         [](RandomEdits& r) {
           std::vector<std::string> ids;
           for (int n = static_cast<int>(r.rng_() % 3); n > 0; --n) ids.push_back(r.id());
           const std::string group = r.group();
           return r.book_.MoveMany(ids, group).has_value();
         }},
        {"SeaProgram",
         [](RandomEdits& r) {
           const std::string id = r.id();
           return r.book_.SeaProgram(id, r.coin()), true;
         }},
        {"SeaGroup",
         [](RandomEdits& r) {
           const std::string group = r.group();
           return r.book_.SeaGroup(group, r.coin()).has_value();
         }},
        {"seen",
         [](RandomEdits& r) {
           const std::string path = r.path();
           return r.book_.seen(path, r.now_, r.coin()), true;
         }},
        {"Answer",
         [](RandomEdits& r) {
           std::string path = r.book_.newPrograms.empty() || r.coin() ? r.path() : r.book_.newPrograms.front().path;
           return r.book_.Answer(path, r.coin()), true;
         }},
        {"admit", [](RandomEdits& r) { return r.book_.admit(r.id()), true; }},
        {"learn", [](RandomEdits& r) { return r.book_.learnUntil = r.now_ + base::hours(2), true; }},
        {"TakeBreak", [](RandomEdits& r) { return r.book_.TakeBreak(r.now_), true; }},
        {"Expire", [](RandomEdits& r) { return r.book_.Expire(r.now_), true; }},
        {"TakeAnswer",
         [](RandomEdits& r) {
           const std::string app = r.id();
           const int64_t until = r.now_.Unix() + static_cast<int64_t>(r.rng_() % 7200) - 600;
           std::string answer =
               R"({"id":1,"device":"PC1","app":")" + app + R"(","until":)" + std::to_string(until) + "}";
           return r.book_.TakeAnswer(answer, "pc1", "", r.now_), true;
         }},
        {"Follow", [](RandomEdits& r) { return r.book_.Follow(r.profile(), "pc1").has_value(); }},
    };
    return all;
  }

  std::mt19937 rng_;
  Book book_ = NewBook();
  base::Time now_ = at(2, 9);
  int profiles_ = 0;
};

TEST(RandomEdits, EverySavedBookReadsBackEqual) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RandomEdits(seed).Run(150);
  }
}

}  // namespace edits_test
}  // namespace windows::rampart
