#include <gtest/gtest.h>
#include "base/windows_api.h"

#include "platform/win32/wfp_engine.h"
#include "platform/win32/wfp_service.h"
#include "platform/win32/wide.h"

namespace wfp_system_test {

using namespace platform;

// Against the machine's own engine: needs the Base Filtering Engine and an administrator.
TEST(WfpSystemEngine, ADynamicSessionsRulesGoWhenItCloses) {
  auto runs = win32::FilteringServiceRuns();
  ASSERT_TRUE(runs) << runs.error().What();
  ASSERT_TRUE(*runs);
  auto api = win32::WfpApi::LoadSystem();
  ASSERT_TRUE(api) << api.error().What();
  win32::WfpFilteringEngine engine(*api);
  auto s = engine.Open("Corvane test", "Corvane filtering test", true);
  ASSERT_TRUE(s) << s.error().What();

  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  auto app = win32::WfpAppId(**api, win32::Narrow(self));
  ASSERT_TRUE(app) << app.error().What();
  const Guid provider = *ParseGuid("{5B0E61A2-3C4D-4E5F-8A9B-0C1D2E3F4A01}");
  const Guid sublayer = *ParseGuid("{5B0E61A2-3C4D-4E5F-8A9B-0C1D2E3F4A02}");
  ASSERT_TRUE((*s)->AddProvider({provider, "Corvane test", "Corvane filtering test", false}));
  ASSERT_TRUE((*s)->AddSublayer({sublayer, "Corvane test rules", provider, 0x1000, false}));
  RuleSpec r;
  r.id = *ParseGuid("{5B0E61A2-3C4D-4E5F-8A9B-0C1D2E3F4A03}");
  r.name = "Corvane test block";
  r.sublayer = sublayer;
  r.provider = provider;
  r.weight = 5;
  r.matches = {Match::ForApp(*app), Match::ForProtocol(6), Match::ForRemote({Address::V4(192, 0, 2, 0), 24}),
               Match::ForRemotePort(9)};
  auto number = (*s)->AddRule(r);
  ASSERT_TRUE(number) << number.error().What();
  auto laid = (*s)->FindRule(r.id);
  ASSERT_TRUE(laid) << laid.error().What();
  EXPECT_EQ(laid->spec, r);
  EXPECT_EQ(*engine.RuleNumber(r.id), *number);
  EXPECT_EQ(*(*s)->SublayersOf(provider), std::vector<Guid>{sublayer});
  EXPECT_TRUE((*s)->DropEvents());
  (*s)->Close();
  EXPECT_TRUE(engine.RuleNumber(r.id).error().IsNotFound());
}

}  // namespace wfp_system_test
