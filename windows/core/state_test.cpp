#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "windows/core/core.h"
#include "windows/core/testing/test_host.h"

namespace windows::core {
namespace state_test {

using windows::core::testing::ProfileText;
using windows::core::testing::TestHost;

TEST(State, Golden) {
  TestHost t;
  rampart::Book b = rampart::NewBook();
  ASSERT_TRUE(b.Add("win:steam.exe", "steam.exe", "\\device\\harddiskvolume3\\games\\steam\\steam.exe", "games"));
  ASSERT_TRUE(b.Add("win:mytool.exe", "mytool.exe", "\\device\\harddiskvolume3\\tools\\mytool.exe", "other"));
  b.rules.apps["win:steam.exe"].wifi = false;
  b.rules.atSea.allowApps = {"win:mytool.exe"};
  b.newPrograms.push_back(
      {"win:new.exe", "new.exe", "\\device\\harddiskvolume3\\new.exe", base::Time::FromUnix(1773140000), false});
  b.vpnOn = true;
  b.server = "198.51.100.7:51820";
  b.fleetProfile = 3;
  t.files->Put("book.json", b.JSON());
  t.files->Put("profile.sealed",
               ProfileText({"203.0.113.1:51820", "198.51.100.7:51820"}, R"("name":"deck-pc","member":true)"), true);
  Host h = t.Make();
  h.Support = "support@fleet.example";
  h.Show = [](std::string_view path) {
    constexpr std::string_view volume = "\\device\\harddiskvolume3";
    return path.starts_with(volume) ? "C:" + std::string(path.substr(volume.size())) : std::string(path);
  };
  auto core = Core::New(std::move(h));
  t.link->status = LinkStatus{t.clock->Now() - base::seconds(30), 1000, 2000};
  const std::string want =
      std::string("{") + R"("version":"1.6.5",)" + R"("wallError":"",)" + R"("vpnError":"",)" + R"("bookNote":"",)" +
      R"("bookUnreadable":false,)" + R"("vpnOn":true,)" + R"("atSea":false,)" + R"("blockAll":false,)" +
      R"("enrolled":true,)" + R"("device":"deck-pc",)" + R"("admin":false,)" + R"("canEdit":true,)" +
      R"("connected":true,)" + R"("handshake":1773143970,)" + R"("rx":1000,)" + R"("tx":2000,)" +
      R"("servers":["203.0.113.1:51820","198.51.100.7:51820"],)" + R"("server":"198.51.100.7:51820",)" +
      R"("groups":[{"id":"system","allowed":true,"sea":false,"count":0},{"id":"social","allowed":true,"sea":false,"count":0},{"id":"banking","allowed":true,"sea":false,"count":0},{"id":"trading","allowed":true,"sea":false,"count":0},{"id":"shopping","allowed":true,"sea":false,"count":0},{"id":"video","allowed":true,"sea":false,"count":0},{"id":"work","allowed":true,"sea":false,"count":0},{"id":"travel","allowed":true,"sea":false,"count":0},{"id":"browsers","allowed":true,"sea":false,"count":0},{"id":"games","allowed":true,"sea":false,"count":1},{"id":"other","allowed":true,"sea":false,"count":1}],)" +
      R"("programs":[{"id":"win:mytool.exe","name":"mytool.exe","group":"other","rule":"","allowed":true,"why":"Allowed through the VPN.","sea":true,"folders":["C:\\tools\\mytool.exe"],"note":"Program."},{"id":"win:steam.exe","name":"steam.exe","group":"games","rule":"no","allowed":false,"why":"Blocked on Wi-Fi by your rules.","sea":false,"folders":["C:\\games\\steam\\steam.exe"],"note":"Steam game store. It goes online for game updates, news and friends."}],)" +
      R"("new":[{"path":"\\device\\harddiskvolume3\\new.exe","name":"new.exe","shown":"C:\\new.exe","seen":1773140000,"sameName":false}],)" +
      R"("log":[],)" + R"("synced":0,)" + R"("profile":3,)" + R"("update":{"state":""},"updates":false,)" +
      R"("updateWeb":false,)" + R"("autoUpdate":true,)" + R"("usbScan":false,)" + R"("secureOK":false,)" +
      R"("healthOK":false,)" + R"("pwnedOK":false,)" + R"("cyber":{"lessons":{},"incidents":null},)" +
      R"("support":"support@fleet.example",)" + R"("seq":0,)" + R"("breaksLeft":2,"sitesRest":0,)" +
      R"("lock":{"set":false,"auth":false,"open":0,"wait":0},)" + R"("vpnWeb":false,)" +
      R"("data":{"on":false,"rows":[],"week":[0,0,0,0,0,0,0],)" +
      R"("month":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],"recv":0,"sent":0},)" +
      R"("keepNet":true,)" + R"("localNet":false,)" + R"("netParts":["system","svchost.exe"],)" + R"("holds":)" +
      base::json::Encode(core->updatesView(t.clock->Now())) + "," + R"("firewallOff":false,)" + R"("learned":[],)" +
      R"("familyAdult":56,)" + R"("familyGambling":50)" + "}";
  Request state;
  state.Op = "state";
  EXPECT_EQ(base::json::Encode(*core->Handle(state).State), want);
}

}  // namespace state_test
}  // namespace windows::core

namespace windows::core {
namespace state_test {

TEST(State, WithoutProfile) {
  TestHost t;
  auto core = Core::New(t.Make());
  core::State s = core->state();
  EXPECT_FALSE(s.Enrolled);
  EXPECT_EQ(s.Device, "");
  EXPECT_FALSE(s.Servers.Made()) << "written as null";
  EXPECT_EQ(s.Server, "");
  EXPECT_TRUE(s.CanEdit);
  EXPECT_FALSE(s.DataPlan);
  std::string json = base::json::Encode(s);
  EXPECT_NE(json.find(R"("servers":null,"server":"",)"), std::string::npos) << json;
}

}  // namespace state_test
}  // namespace windows::core
