#include <gtest/gtest.h>

#include "engine/rules/set.h"

namespace engine::rules {
namespace validate_test {

Quiet validPlan() {
  Quiet q;
  q.on = true;
  q.windows = {QuietWindow{1320, 360, {1}}};
  q.groups = {"games"};
  return q;
}

Set validSet() {
  Set s;
  s.version = 1;
  s.groups = {{"games", Policy{}}, {"other", Policy{}}};
  s.apps = {{"win:steam.exe", App::In("games")}};
  s.atSea.allowGroups = {"banking"};
  s.quiet = validPlan();
  return s;
}

bool isService(std::string_view id) { return id == "netflix" || id == "youtube"; }

std::vector<std::string> manyNames(size_t n, const std::string& suffix) {
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) {
    std::string name = "s";
    name += std::to_string(i);
    name += suffix;
    out.push_back(name);
  }
  return out;
}

TEST(Validate, EachProblemInOrder) {
  using Edit = std::function<void(Set&)>;
  struct Case {
    const char* name;
    Edit edit;
    std::string want;  // empty: valid
  } cases[] = {
      {"valid", [](Set&) {}, ""},
      {"version 2, even with other faults",
       [](Set& s) {
         s.version = 2;
         s.groups["nope"] = {};
       },
       "rule format version 2 is not supported (this build reads version 1)"},
      {"unknown group before a bad app",
       [](Set& s) {
         s.groups["pirates"] = {};
         s.apps[""] = App::In("");
       },
       "unknown group \"pirates\""},
      {"empty app id", [](Set& s) { s.apps[""] = App::In("games"); }, "an app entry has an empty id"},
      {"app in unknown group", [](Set& s) { s.apps["win:a.exe"] = App::In("boats"); },
       "app \"win:a.exe\" is in unknown group \"boats\""},
      {"app with empty group", [](Set& s) { s.apps["win:a.exe"] = App::In(""); },
       "app \"win:a.exe\" is in unknown group \"\""},
      {"at sea names unknown group",
       [](Set& s) {
         s.atSea.allowGroups = {"banking", "deck"};
       },
       "at sea mode names unknown group \"deck\""},
      {"seven windows whatever they hold",
       [](Set& s) { s.quiet->windows = base::List<QuietWindow>(std::vector<QuietWindow>(7)); },
       "quiet hours have more than 6 times"},
      {"six valid windows",
       [](Set& s) {
         s.quiet->windows = base::List<QuietWindow>(std::vector<QuietWindow>(6, QuietWindow{60, 120, {2}}));
       },
       ""},
      {"same start and end",
       [](Set& s) {
         s.quiet->windows = {QuietWindow{600, 600, {1}}};
       },
       "a quiet time needs a start and an end that differ, within one day"},
      {"end of 1440",
       [](Set& s) {
         s.quiet->windows = {QuietWindow{600, 1440, {1}}};
       },
       "a quiet time needs a start and an end that differ, within one day"},
      {"negative start",
       [](Set& s) {
         s.quiet->windows = {QuietWindow{-1, 30, {1}}};
       },
       "a quiet time needs a start and an end that differ, within one day"},
      {"no days",
       [](Set& s) {
         s.quiet->windows = {QuietWindow{60, 120, {}}};
       },
       "a quiet time needs at least one day"},
      {"day 8",
       [](Set& s) {
         s.quiet->windows = {QuietWindow{60, 120, {1, 8}}};
       },
       "a quiet time names day 8; days run from 1 (Monday) to 7 (Sunday)"},
      {"day 0",
       [](Set& s) {
         s.quiet->windows = {QuietWindow{60, 120, {0}}};
       },
       "a quiet time names day 0; days run from 1 (Monday) to 7 (Sunday)"},
      {"plan group unknown",
       [](Set& s) {
         s.quiet->groups = {"games", "sails"};
       },
       "quiet hours name unknown group \"sails\""},
      {"plan holds system", [](Set& s) { s.quiet->groups = {"system"}; },
       "quiet hours cannot include the System group"},
      {"limit 1440", [](Set& s) { s.quiet->limitMin = 1440; }, ""},
      {"limit 1441", [](Set& s) { s.quiet->limitMin = 1441; },
       "the daily time limit must be between 0 and 1440 minutes"},
      {"limit -1", [](Set& s) { s.quiet->limitMin = -1; }, "the daily time limit must be between 0 and 1440 minutes"},
      {"30 accented letters",
       [](Set& s) {
         s.quiet->name = [] {
           std::string n;
           for (int i = 0; i < 30; ++i) n += "é";
           return n;
         }();
       },
       ""},
      {"31 letters", [](Set& s) { s.quiet->name = std::string(31, 'a'); }, "a plan's name has more than 30 letters"},
      {"140 letter reason", [](Set& s) { s.quiet->why = std::string(140, 'a'); }, ""},
      {"141 letter reason", [](Set& s) { s.quiet->why = std::string(141, 'a'); },
       "a plan's reason has more than 140 letters"},
      {"300 sites",
       [](Set& s) {
         s.quiet->sites = manyNames(200, ".com");
         s.quiet->sitesKeep = manyNames(100, ".net");
       },
       ""},
      {"301 sites",
       [](Set& s) {
         s.quiet->sites = manyNames(201, ".com");
         s.quiet->sitesKeep = manyNames(100, ".net");
       },
       "a plan names more than 300 sites"},
      {"a service id in sites",
       [](Set& s) {
         s.quiet->sites = {"netflix", "news.example.org"};
       },
       ""},
      {"unknown word in sites",
       [](Set& s) {
         s.quiet->sites = {"netflix", "chess"};
       },
       "\"chess\" is neither a service on the list nor a site name like example.com"},
      {"a service id in sitesKeep", [](Set& s) { s.quiet->sitesKeep = {"netflix"}; },
       "\"netflix\" is not a site name like example.com"},
      {"study checked after quiet",
       [](Set& s) {
         s.study = validPlan();
         s.study->limitMin = 2000;
       },
       "the daily time limit must be between 0 and 1440 minutes"},
      {"quiet reported before study",
       [](Set& s) {
         s.study = validPlan();
         s.study->limitMin = 2000;
         s.quiet->name = std::string(40, 'x');
       },
       "a plan's name has more than 30 letters"},
  };
  for (const auto& c : cases) {
    Set s = validSet();
    c.edit(s);
    auto got = s.Validate(isService);
    if (c.want.empty()) {
      EXPECT_TRUE(got) << c.name << ": " << got.error().What();
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().What(), c.want) << c.name;
    }
  }
}

TEST(Validate, SitesAcceptedAndRefused) {
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {
      {"a.bc", true},
      {"a.b", false},  // three bytes
      {"news.example.org", true},
      {"x-y.example.com", true},
      {"-xy.com", false},
      {"xy-.com", false},
      {"a..example.com", false},
      {".example.com", false},
      {"example.com.", false},
      {"Example.com", false},
      {"exam_ple.com", false},
      {"examplecom", false},
      {std::string(63, 'a') + ".com", true},
      {std::string(64, 'a') + ".com", false},
      {std::string(61, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(63, 'd'),
       true},
      {std::string(62, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(63, 'd'),
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidSite(c.name), c.valid) << c.name;
}

TEST(Parse, WrapsDecodeErrorsAndPassesValidationErrors) {
  auto bad = Parse("{\"version\":", isService);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().What().starts_with("rules are not valid JSON: json: ")) << bad.error().What();
  ASSERT_NE(bad.error().Cause(), nullptr);

  auto invalid = Parse(R"({"version":1,"groups":{"boats":{}}})", isService);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().What(), "unknown group \"boats\"");

  auto ok = Parse(R"({"Version":1,"NewAppAllowed":true,"futureKey":[1,2]})", isService);
  ASSERT_TRUE(ok) << ok.error().What();
  EXPECT_TRUE(ok->newAppAllowed);
}

}  // namespace validate_test
}  // namespace engine::rules
