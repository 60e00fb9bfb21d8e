// The plan's filters as the wall lays them on the behaviour model, and the same rules through
// the Windows backend's translation: every rule must become a filter of the client library and
// read back from it exactly as laid (the wall keeps a standing rule only when it reads back
// equal), on the layer, with the weight and the name the model holds.

#include <gtest/gtest.h>

#include "platform/model/filtering.h"
#include "platform/test_pc.h"
#include "platform/wfp/wfp_guids.h"
#include "platform/wfp/wfp_records.h"
#include "windows/rampart/filter_plan.h"
#include "windows/svc/wall.h"

namespace windows::svc {
namespace wfp_golden_test {

const std::string kVol = R"(\device\harddiskvolume3)";
const std::string kSelf = kVol + R"(\program files\corvane\corvane-svc.exe)";
const std::string kSvchost = kVol + R"(\windows\system32\svchost.exe)";
const std::string kChrome = kVol + R"(\program files\google\chrome\application\chrome.exe)";
const std::string kZoom = kVol + R"(\users\ana\appdata\roaming\zoom\bin\zoom.exe)";

rampart::Book book(bool vpn) {
  rampart::Book b = rampart::NewBook();
  b.systemVolume = kVol;
  EXPECT_TRUE(b.Add("win:zoom.exe", "zoom.exe", kZoom, "work"));
  EXPECT_TRUE(b.Add("win:svchost.exe", "svchost.exe", kSvchost, "system"));
  EXPECT_TRUE(b.Add("win:chrome.exe", "chrome.exe", kChrome, "browsers"));
  b.vpnOn = vpn;
  return b;
}

rampart::PlanEnv env(bool vpn) {
  rampart::PlanEnv e;
  e.Self = kSelf;
  e.Svchost = kSvchost;
  if (vpn) {
    e.Server = {base::ParsePrefix("203.0.113.7"), 51820};
    e.LinkUp = true;
    e.Addresses = {*base::ParsePrefix("10.8.0.2/24"), *base::ParsePrefix("fd00:8::2/64")};
  }
  return e;
}

TEST(WfpGolden, EveryRuleOfThePlanReadsBackThroughTheTranslation) {
  struct Case {
    const char* what;
    bool vpn;
  } cases[] = {{"the starting book", false}, {"the VPN on with its server", true}};
  for (const auto& c : cases) {
    platform::testing::TestPc pc;
    base::FakeClock clock;
    platform::model::ModelFilteringEngine engine(pc.Pc(), clock);
    auto shared = std::shared_ptr<platform::FilteringEngine>(&engine, [](platform::FilteringEngine*) {});
    auto wall = OpenWall(
        shared, [] { return uint64_t{0x0006'0000'0100'0000}; }, clock);
    ASSERT_TRUE(wall) << wall.error().What();
    auto plan = rampart::Plan(book(c.vpn), base::Time::FromCivil(2026, 3, 10, 9, 0, 0), env(c.vpn));
    ASSERT_TRUE((*wall)->Apply(plan)) << c.what;
    auto state = engine.State();
    ASSERT_TRUE(state);
    ASSERT_GT(state->rules.size(), plan.size() / 2) << c.what;
    for (const auto& record : state->rules) {
      auto spec = platform::model::RuleFromRecord(record);
      ASSERT_TRUE(spec) << record.name;
      auto image = platform::wfp::EncodeRule(*spec);
      ASSERT_TRUE(image) << record.name << ": " << image.error().What();
      const platform::wfp::Filter& f = image->value;
      EXPECT_EQ(platform::wfp::FromWin(f.layerKey),
                record.layer == "connect-v4" ? platform::wfp::kLayerConnectV4 : platform::wfp::kLayerConnectV6)
          << record.name;
      EXPECT_EQ(f.numFilterConditions, record.matches.size()) << record.name;
      EXPECT_EQ(*f.weight.uint64, record.weight) << record.name;
      image->value.filterId = record.number;
      auto back = platform::wfp::DecodeFilter(image->value);
      ASSERT_TRUE(back) << record.name << ": " << back.error().What();
      EXPECT_EQ(back->spec, *spec) << c.what << ": " << record.name;
      EXPECT_EQ(back->number, record.number);
      EXPECT_EQ(back->spec.name, record.name);
      EXPECT_EQ(back->spec.id.ToString(), record.id);
    }
    (*wall)->Close();
  }
}

}  // namespace wfp_golden_test
}  // namespace windows::svc
