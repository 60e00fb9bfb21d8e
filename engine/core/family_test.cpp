#include <gtest/gtest.h>

#include "engine/core/family.h"

namespace engine::core {
namespace family_test {

// A name in both lists shows which reason wins.
Tables small() {
  auto t = Tables::Load(R"({"adult": ["both.example", "adult.example"], "gambling": ["both.example", "bet.example"]})",
                        R"({"version": 1})");
  EXPECT_TRUE(t.has_value());
  return t.value_or(Tables());
}

rules::Set withFamily(bool adult, bool gambling, bool safeSearch) {
  rules::Set s;
  s.version = 1;
  s.family = rules::Family{adult, gambling, safeSearch};
  return s;
}

rules::State state(bool paused = false) {
  rules::State st;
  st.Paused = paused;
  return st;
}

const Rest adultRest{"Resting: Family filter (adult sites).", true};
const Rest bettingRest{"Resting: Family filter (betting sites).", true};

TEST(Listed, CoversTheNameAndEveryNameUnderIt) {
  const Names names{"adult.example", "tld"};
  struct Case {
    std::string_view name;
    bool want;
  } cases[] = {
      {"adult.example", true},
      {"www.adult.example", true},
      {"a.b.adult.example", true},
      {"notadult.example", false},  // a suffix without a dot is another site
      {"adult.example.org", false},
      {"example", false},
      {"anything.tld", true},  // the last label alone is tested too
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(listed(names, c.name), c.want) << c.name;
}

TEST(NameForm, DropsOneTrailingDotAndLowers) {
  EXPECT_EQ(NameForm("WWW.Example.COM."), "www.example.com");
  EXPECT_EQ(NameForm("example.com.."), "example.com.");
  EXPECT_EQ(NameForm(""), "");
}

TEST(FamilyRefuses, BySwitchesAndList) {
  const Tables t = small();
  struct Case {
    const char* what;
    rules::Set set;
    std::string_view name;
    bool paused;
    Rest want;
  } cases[] = {
      {"under a listed name, trailing dot, capitals", withFamily(true, false, false), "Www.Adult.EXAMPLE.", false,
       adultRest},
      {"the listed name itself", withFamily(true, false, false), "adult.example", false, adultRest},
      {"adult off", withFamily(false, true, false), "adult.example", false, {}},
      {"betting name", withFamily(false, true, false), "m.bet.example", false, bettingRest},
      {"betting off", withFamily(true, false, true), "bet.example", false, {}},
      {"in both lists, both on: adult wins", withFamily(true, true, false), "both.example", false, adultRest},
      {"in both lists, betting only", withFamily(false, true, false), "www.both.example", false, bettingRest},
      {"not listed", withFamily(true, true, true), "school.example", false, {}},
      {"paused", withFamily(true, true, true), "adult.example", true, {}},
      {"no family filter", rules::Set{}, "adult.example", false, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(FamilyRefuses(t, c.set, c.name, state(c.paused)), c.want) << c.what;
}

TEST(FamilyRefuses, CarriedListsAreUsed) {
  auto t = Load();
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(FamilyRefuses(*t, withFamily(true, true, false), "WWW.PornHub.com.", state()), adultRest);
  EXPECT_EQ(FamilyRefuses(*t, withFamily(true, true, false), "sports.bet365.com", state()), bettingRest);
  EXPECT_EQ(FamilyRefuses(*t, withFamily(true, true, false), "wikipedia.org", state()), Rest{});
}

TEST(SafeName, ByTheSafeSearchTable) {
  const rules::Set on = withFamily(false, false, true);
  struct Case {
    std::string_view name;
    std::string want;
  } cases[] = {
      {"google.com", "forcesafesearch.google.com"},
      {"www.google.com", "forcesafesearch.google.com"},
      {"WWW.Google.co.uk.", "forcesafesearch.google.com"},
      {"www.google.de", "forcesafesearch.google.com"},
      {"images.google.com", ""},
      {"google.de", ""},
      {"youtube.com", "restrict.youtube.com"},
      {"www.youtube.com", "restrict.youtube.com"},
      {"m.youtube.com", "restrict.youtube.com"},
      {"youtubei.googleapis.com", "restrict.youtube.com"},
      {"youtube.googleapis.com", "restrict.youtube.com"},
      {"www.youtube-nocookie.com", "restrict.youtube.com"},
      {"music.youtube.com", ""},
      {"bing.com", "strict.bing.com"},
      {"www.bing.com", "strict.bing.com"},
      {"m.bing.com", ""},
      {"duckduckgo.com", "safe.duckduckgo.com"},
      {"www.duckduckgo.com", "safe.duckduckgo.com"},
      {"start.duckduckgo.com", "safe.duckduckgo.com"},
      {"html.duckduckgo.com", ""},
      {"example.com", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeName(on, c.name, state()), c.want) << c.name;
}

TEST(SafeName, OnlyWithSafeSearchOnAndNotPaused) {
  EXPECT_EQ(SafeName(withFamily(true, true, false), "google.com", state()), "");
  EXPECT_EQ(SafeName(withFamily(false, false, true), "google.com", state(true)), "");
  EXPECT_EQ(SafeName(rules::Set{}, "google.com", state()), "");
}

TEST(SafeSearchNames, TheSevenBaseNames) {
  std::vector<std::string_view> got(SafeSearchNames().begin(), SafeSearchNames().end());
  std::ranges::sort(got);
  EXPECT_EQ(got, (std::vector<std::string_view>{"bing.com", "duckduckgo.com", "google.com", "youtube-nocookie.com",
                                                "youtube.com", "youtube.googleapis.com", "youtubei.googleapis.com"}));
  // Every name the table answers for must sit at or under a routed base name.
  const rules::Set on = withFamily(false, false, true);
  const Names base(SafeSearchNames().begin(), SafeSearchNames().end());
  for (std::string_view n : {"www.google.com", "m.youtube.com", "www.youtube-nocookie.com", "youtube.googleapis.com",
                             "www.bing.com", "start.duckduckgo.com"}) {
    EXPECT_NE(SafeName(on, n, state()), "") << n;
    EXPECT_TRUE(listed(base, n)) << n;
  }
}

TEST(FamilyNames, BySwitches) {
  const Tables t = small();
  using V = std::vector<std::string>;
  const V seven{"bing.com",
                "duckduckgo.com",
                "google.com",
                "youtube-nocookie.com",
                "youtube.com",
                "youtube.googleapis.com",
                "youtubei.googleapis.com"};
  struct Case {
    const char* what;
    rules::Set set;
    bool paused;
    V want;
  } cases[] = {
      {"safe search alone", withFamily(false, false, true), false, seven},
      {"adult", withFamily(true, false, false), false, V{"adult.example", "both.example"}},
      {"both lists keep the repeat", withFamily(true, true, false), false,
       V{"adult.example", "bet.example", "both.example", "both.example"}},
      {"paused", withFamily(true, true, true), true, V{}},
      {"no family filter", rules::Set{}, false, V{}},
      {"all off", withFamily(false, false, false), false, V{}},
  };
  for (const auto& c : cases) EXPECT_EQ(FamilyNames(t, c.set, state(c.paused)), c.want) << c.what;

  auto all = FamilyNames(t, withFamily(true, true, true), state());
  EXPECT_EQ(all.size(), 11u);
  EXPECT_TRUE(std::ranges::is_sorted(all));
}

TEST(FamilyOn, AnySwitch) {
  EXPECT_FALSE(FamilyOn(rules::Set{}));
  EXPECT_FALSE(FamilyOn(withFamily(false, false, false)));
  EXPECT_TRUE(FamilyOn(withFamily(true, false, false)));
  EXPECT_TRUE(FamilyOn(withFamily(false, true, false)));
  EXPECT_TRUE(FamilyOn(withFamily(false, false, true)));
}

}  // namespace family_test
}  // namespace engine::core
