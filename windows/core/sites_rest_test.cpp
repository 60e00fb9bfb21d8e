#include <gtest/gtest.h>

#include "base/json.h"
#include "engine/core/family.h"
#include "windows/core/core.h"
#include "windows/core/testing/test_host.h"

namespace windows::core {
namespace sites_rest_test {

using windows::core::testing::ProfileText;
using windows::core::testing::TestHost;

// The name filter, recording what it was told and failing when asked to.
struct FakeNames : Names {
  std::vector<bool> browsers;
  std::vector<std::vector<std::string>> rests;
  std::string failBrowsers, failRest;
  base::Result<> Browsers(bool off) override {
    browsers.push_back(off);
    if (!failBrowsers.empty()) return base::Fail(failBrowsers);
    return {};
  }
  base::Result<> Rest(const std::vector<std::string>& sites) override {
    rests.push_back(sites);
    if (!failRest.empty()) return base::Fail(failRest);
    return {};
  }
};

engine::rules::Quiet plan(std::vector<std::string> sites, int from = 600, int to = 840) {
  engine::rules::Quiet q;
  q.on = true;
  q.windows = base::List<engine::rules::QuietWindow>{{engine::rules::QuietWindow{from, to, {1, 2, 3, 4, 5, 6, 7}}}};
  q.sites = std::move(sites);
  return q;
}

struct Rig {
  TestHost t;
  std::shared_ptr<FakeNames> names = std::make_shared<FakeNames>();
  std::unique_ptr<Core> core;
  explicit Rig(bool withNames = true) {
    Host h = t.Make();
    if (withNames) h.Names = names;
    core = Core::New(std::move(h));
  }
  void refresh() {
    core->Locked([](Core& c) { c.bringInLine(); });
  }
};

TEST(SitesRest, FirstRefreshTakesPoliciesBackAndClearsRoutes) {
  Rig r;
  EXPECT_EQ(r.names->browsers, (std::vector<bool>{false}));
  EXPECT_EQ(r.names->rests, (std::vector<std::vector<std::string>>{{}}));
  EXPECT_EQ(r.core->browsers(), 2);
  r.refresh();
  EXPECT_EQ(r.names->browsers.size(), 1u);
  EXPECT_EQ(r.names->rests.size(), 1u);
}

TEST(SitesRest, StudyPlanOutsideItsWindowStillSwitchesSecureLookupsOff) {
  Rig r;
  r.core->book().rules.study = plan({"netflix"}, 1200, 1260);
  r.refresh();
  EXPECT_EQ(r.names->browsers.back(), true);
  EXPECT_EQ(r.core->browsers(), 1);
  EXPECT_EQ(r.names->rests.size(), 1u);  // still nothing routed
  EXPECT_EQ(r.core->namesNow(), "");
}

TEST(SitesRest, RunningPlanRoutesItsNamesSorted) {
  Rig r;
  r.core->book().rules.study = plan({"netflix", "a-school.example"});
  r.refresh();
  ASSERT_EQ(r.names->rests.size(), 2u);
  auto routed = r.names->rests.back();
  EXPECT_TRUE(std::is_sorted(routed.begin(), routed.end()));
  EXPECT_EQ(routed.front(), "a-school.example");
  EXPECT_NE(std::find(routed.begin(), routed.end(), "netflix.com"), routed.end());
  EXPECT_EQ(r.core->state().SitesRest, static_cast<int>(routed.size()));
  r.refresh();
  EXPECT_EQ(r.names->rests.size(), 2u);  // unchanged list: not handed over again
}

TEST(SitesRest, SafeSearchAloneRoutesTheSevenBaseNames) {
  Rig r;
  r.core->book().rules.family = engine::rules::Family{false, false, true};
  r.refresh();
  std::vector<std::string> want(engine::core::SafeSearchNames().begin(), engine::core::SafeSearchNames().end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(r.names->rests.back(), want);
  EXPECT_EQ(r.names->browsers.back(), true);
}

TEST(SitesRest, FailuresAreShownAndRepeated) {
  Rig r;
  r.names->failBrowsers = "access denied";
  r.core->book().rules.study = plan({"netflix"});
  r.refresh();
  EXPECT_EQ(r.core->namesErr(),
            "The browsers' own secure lookups could not be switched off, so a browser may still open websites that "
            "rest. Restart the PC; if this stays, install Corvane again.");
  EXPECT_EQ(r.core->state().SitesError, r.core->namesErr());
  r.refresh();
  EXPECT_EQ(r.names->browsers.size(), 3u);  // asked again though the list did not change
  r.names->failBrowsers.clear();
  r.names->failRest = "powershell failed";
  r.core->book().rules.study = plan({"kick"});
  r.refresh();
  EXPECT_EQ(r.core->namesErr(),
            "Windows could not be told which websites rest, so they may still open. Restart the PC; if this stays, "
            "install Corvane again.");
  EXPECT_EQ(r.core->namesNow().find("kick.com"), std::string::npos);
  r.names->failRest.clear();
  r.refresh();
  EXPECT_EQ(r.core->namesNow(), "kick.com");
  EXPECT_EQ(r.core->namesErr(), "");
}

TEST(SitesRest, WithoutTheHookPlansWithSitesSaySo) {
  Rig r(false);
  EXPECT_EQ(r.core->namesErr(), "");
  r.core->book().rules.study = plan({"netflix"});
  r.refresh();
  EXPECT_EQ(r.core->namesErr(), "Websites cannot rest on this PC, so this plan rests programs only.");
}

TEST(SitesRest, LookupsAreLoggedOnceAMinuteAndNoticedOnceInTenMinutes) {
  Rig r;
  r.core->book().rules.study = plan({"netflix", "kick"});
  r.refresh();
  size_t logs = r.core->log().size();
  for (int i = 0; i < 10; i++) EXPECT_TRUE(r.core->NameRests("www.netflix.com"));
  ASSERT_EQ(r.core->log().size(), logs + 1);
  const rampart::LogLine& line = r.core->log().back();
  EXPECT_EQ(line.id, "site:Netflix");
  EXPECT_EQ(line.name, "Netflix");
  EXPECT_EQ(line.remote, "www.netflix.com");
  EXPECT_EQ(line.why.rfind("Resting until 14:00: Study time", 0), 0u);
  EXPECT_TRUE(r.core->NameRests("kick.com"));
  EXPECT_EQ(r.core->log().size(), logs + 2);
  r.t.clock->Advance(base::seconds(61));
  EXPECT_TRUE(r.core->NameRests("netflix.com"));
  EXPECT_EQ(r.core->log().size(), logs + 3);
  EXPECT_FALSE(r.core->NameRests("example.org"));
  auto notices = r.core->Handle(Request{.Op = "notices"}).Notices;
  int resting = 0;
  for (const auto& n : notices) resting += n.Text.find(": Resting until") != std::string::npos;
  EXPECT_EQ(resting, 1);
}

TEST(SitesRest, ShownNames) {
  Rig r;
  struct Case {
    std::string name, shown;
  } cases[] = {{"netflix.com", "Netflix"},
               {"cdn.nflxvideo.net", "Netflix"},
               {"www.school.example", "school.example"},
               {"notnetflix.com", "notnetflix.com"},
               {"wwwx.example", "wwwx.example"}};
  for (const Case& c : cases) EXPECT_EQ(r.core->shownSite(c.name), c.shown) << c.name;
}

TEST(SitesRest, UpstreamFromTheTunnelOrTheResolvers) {
  TestHost t;
  t.files->Put("profile.sealed", ProfileText({}), true);
  Host h = t.Make();
  h.Resolvers = [] { return std::vector<std::string>{"192.0.2.53:53"}; };
  auto core = Core::New(std::move(h));
  EXPECT_EQ(core->Upstream(), (std::vector<std::string>{"192.0.2.53:53"}));
  t.link->up = true;
  EXPECT_EQ(core->Upstream(), (std::vector<std::string>{"10.8.0.1:53"}));
}

TEST(SitesRest, TunnelProfileWithoutAddressesGivesNoUpstream) {
  TestHost t;
  auto text = ProfileText({});
  auto v = base::json::Value::parse(text);
  v["dns"] = {"dns.example", "2001:db8::53"};
  t.files->Put("profile.sealed", v.dump(), true);
  Host h = t.Make();
  h.Resolvers = [] { return std::vector<std::string>{"192.0.2.53:53"}; };
  auto core = Core::New(std::move(h));
  t.link->up = true;
  EXPECT_EQ(core->Upstream(), (std::vector<std::string>{"[2001:db8::53]:53"}));
  v["dns"] = {"dns.example"};
  ASSERT_TRUE(core->Locked([&](Core& c) { return c.setProfile(v.dump()); }));
  EXPECT_EQ(core->Upstream(), std::vector<std::string>{});
}

TEST(SitesRest, CloseLiftsTheRoutes) {
  Rig r;
  r.core->book().rules.study = plan({"kick"});
  r.refresh();
  r.core->Close();
  EXPECT_EQ(r.names->rests.back(), std::vector<std::string>{});
}

}  // namespace sites_rest_test
}  // namespace windows::core
