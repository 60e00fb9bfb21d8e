#include <gtest/gtest.h>

#include "engine/core/sites.h"

namespace engine::core {
namespace sites_test {

constexpr int kZone = 3600;
// 14 December 2026 is a Monday.
base::Time monday(int hour, int minute) { return base::Time::FromCivil(2026, 12, 14, hour, minute, 0, 0, kZone); }

const Tables& carried() {
  static const Tables tables = Load().value_or(Tables());
  return tables;
}

rules::Quiet plan(int from, int to, base::List<std::string> sites, base::List<std::string> keep = {}) {
  rules::Quiet q;
  q.on = true;
  q.windows = {rules::QuietWindow{from, to, {1}}};
  q.sites = std::move(sites);
  q.sitesKeep = std::move(keep);
  return q;
}

// Quiet hours on Monday 20:00 to 22:00 rest netflix and chess.com but keep help.netflix.com;
// study time on Monday 19:00 to 21:30 rests chess.com and lichess.org.
rules::Set fixture() {
  rules::Set s;
  s.version = 1;
  s.quiet = plan(1200, 1320, {"netflix", "chess.com"}, {"help.netflix.com"});
  rules::Quiet study = plan(1140, 1290, {"chess.com", "lichess.org"});
  study.name = " Exams ";
  s.study = study;
  return s;
}

rules::State at(base::Time now) {
  rules::State st;
  st.Now = now;
  return st;
}

TEST(HasSites, APlanSwitchedOnWithSites) {
  struct Case {
    const char* what;
    std::function<void(rules::Set&)> edit;
    bool want;
  } cases[] = {
      {"both plans", [](rules::Set&) {}, true},
      {"no plans", [](rules::Set& s) { s.quiet.reset(), s.study.reset(); }, false},
      {"study only", [](rules::Set& s) { s.quiet.reset(); }, true},
      {"both switched off", [](rules::Set& s) { s.quiet->on = false, s.study->on = false; }, false},
      {"no sites, only keeps", [](rules::Set& s) { s.quiet->sites = {}, s.study.reset(); }, false},
  };
  for (const auto& c : cases) {
    rules::Set s = fixture();
    c.edit(s);
    EXPECT_EQ(HasSites(s), c.want) << c.what;
  }
}

TEST(SiteNames, ServiceIdsExpandInListOrder) {
  EXPECT_EQ(SiteNames(carried(), plan(0, 60, {"chess.com", "osn", "x.example"})),
            (std::vector<std::string>{"chess.com", "osnplus.com", "osn.com", "x.example"}));
}

TEST(RestsSite, NamesAndKeepsWhateverTheTime) {
  const rules::Set s = fixture();
  struct Case {
    std::string_view name;
    bool want;
  } cases[] = {
      {"netflix.com", true},         {"WWW.Netflix.COM.", true},    {"assets.nflxvideo.net", true},
      {"help.netflix.com", false},  // sitesKeep wins
      {"a.help.netflix.com", false}, {"nothelp.netflix.com", true}, {"notnetflix.com", false},
      {"chess.com", true},           {"lichess.org", false},  // only study time names it
  };
  for (const auto& c : cases) EXPECT_EQ(RestsSite(carried(), s.quiet, c.name), c.want) << c.name;

  EXPECT_FALSE(RestsSite(carried(), std::nullopt, "netflix.com"));
  rules::Set off = fixture();
  off.quiet->on = false;
  EXPECT_FALSE(RestsSite(carried(), off.quiet, "netflix.com"));
  // A keep entry that is also a site still wins.
  EXPECT_FALSE(RestsSite(carried(), plan(0, 60, {"chess.com"}, {"chess.com"}), "www.chess.com"));
}

TEST(SiteRests, ByPlanWindowAndSwitches) {
  const Rest quiet{"Resting until 22:00: Quiet hours.", true};
  const Rest study{"Resting until 21:30: Exams.", true};
  struct Case {
    const char* what;
    base::Time now;
    std::string_view name;
    std::function<void(rules::State&)> edit;
    Rest want;
  } cases[] = {
      {"service name, trailing dot, capitals", monday(20, 30), "WWW.NETFLIX.com.", nullptr, quiet},
      {"another name of the service", monday(20, 30), "nflxvideo.net", nullptr, quiet},
      {"kept name", monday(20, 30), "help.netflix.com", nullptr, {}},
      {"both plans: quiet hours first", monday(20, 30), "chess.com", nullptr, quiet},
      {"study time only", monday(20, 30), "lichess.org", nullptr, study},
      {"quiet hours not running yet", monday(19, 30), "netflix.com", nullptr, {}},
      {"study time running alone", monday(19, 30), "www.chess.com", nullptr, study},
      {"quiet hours off: study time answers", monday(20, 30), "chess.com", [](rules::State& st) { st.QuietOff = true; },
       study},
      {"quiet hours off: its own sites are free",
       monday(20, 30),
       "netflix.com",
       [](rules::State& st) { st.QuietOff = true; },
       {}},
      {"study break", monday(19, 30), "chess.com", [](rules::State& st) { st.StudyOff = true; }, {}},
      {"paused", monday(20, 30), "netflix.com", [](rules::State& st) { st.Paused = true; }, {}},
      {"end is exclusive", monday(22, 0), "chess.com", nullptr, {}},
      {"not named", monday(20, 30), "wikipedia.org", nullptr, {}},
      {"plans' clock in the state's zone", monday(20, 30).Utc(), "netflix.com",
       [](rules::State& st) { st.Zone = kZone; }, quiet},
  };
  const rules::Set s = fixture();
  for (const auto& c : cases) {
    rules::State st = at(c.now);
    if (c.edit) c.edit(st);
    EXPECT_EQ(SiteRests(carried(), s, c.name, st), c.want) << c.what;
  }
}

TEST(RestingSites, RunningPlansSortedWithoutRepeats) {
  using V = std::vector<std::string>;
  const V netflix{"netflix.com", "netflix.net", "nflxext.com", "nflximg.net", "nflxvideo.net"};
  auto with = [](V names, V more) {
    names.insert(names.end(), more.begin(), more.end());
    std::ranges::sort(names);
    return names;
  };
  struct Case {
    const char* what;
    base::Time now;
    std::function<void(rules::State&)> edit;
    V want;
  } cases[] = {
      {"both running: chess.com once", monday(20, 30), nullptr, with(netflix, {"chess.com", "lichess.org"})},
      {"study time alone", monday(19, 30), nullptr, V{"chess.com", "lichess.org"}},
      {"quiet hours alone", monday(21, 45), nullptr, with(netflix, {"chess.com"})},
      {"quiet hours off", monday(20, 30), [](rules::State& st) { st.QuietOff = true; }, V{"chess.com", "lichess.org"}},
      {"study break", monday(20, 30), [](rules::State& st) { st.StudyOff = true; }, with(netflix, {"chess.com"})},
      {"no window runs", monday(23, 0), nullptr, V{}},
  };
  const rules::Set s = fixture();
  for (const auto& c : cases) {
    rules::State st = at(c.now);
    if (c.edit) c.edit(st);
    EXPECT_EQ(RestingSites(carried(), s, st), c.want) << c.what;
  }
}

}  // namespace sites_test
}  // namespace engine::core
