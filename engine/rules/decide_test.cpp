#include <gtest/gtest.h>

#include "engine/rules/set.h"
#include "engine/rules/state.h"

namespace engine::rules {
namespace decide_test {

constexpr int kZone = 3600;
base::Time at(int day, int hour, int minute) { return base::Time::FromCivil(2026, 12, day, hour, minute, 0, 0, kZone); }
const base::Time kMonday2300 = at(14, 23, 0);

// A small rule set that reaches every step of the verdict.
Set fixture() {
  Set s;
  s.version = 1;
  s.newAppAllowed = true;
  s.groups = {
      {"system", Policy{true, true, true, "", {}}},
      {"banking", Policy{true, false, false, "direct", {}}},
      {"games", Policy{false, false, false, "", {}}},
      {"social", Policy{true, true, true, "", true}},
      {"other", Policy{}},
  };
  s.apps = {
      {"win:bank.exe", App::In("banking")},   {"win:bankvpn.exe", App::In("banking", Policy{{}, {}, {}, "vpn", {}})},
      {"win:steam.exe", App::In("games")},    {"win:chat.exe", App::In("social")},
      {"win:svchost.exe", App::In("system")}, {"win:own.exe", App::In("games", Policy{true, {}, {}, "", {}})},
  };
  s.atSea.allowGroups = {"banking"};
  s.atSea.allowApps = {"win:chat.exe"};
  Quiet q;
  q.on = true;
  q.windows = {QuietWindow{1320, 360, {1}}};
  q.groups = {"social"};
  q.limitMin = 60;
  s.quiet = q;
  Quiet study;
  study.on = true;
  study.name = "Exams";
  study.windows = {QuietWindow{1200, 1439, {1}}};
  study.groups = {"social"};
  study.apps = {"win:own.exe"};
  s.study = study;
  return s;
}

State base(base::Time now = at(14, 12, 0)) {
  State st;
  st.Network = "wifi";
  st.Now = now;
  return st;
}

TEST(Decide, EachStepInOrder) {
  using Edit = std::function<void(Set&, State&)>;
  struct Case {
    const char* step;
    std::string id;
    Edit edit;
    Decision want;
  } cases[] = {
      {"1 unknown program",
       "",
       [](Set&, State& st) { st.Paused = true; },
       {Blocked, "Blocked: the app that made this connection could not be identified."}},
      {"4 paused, via VPN",
       "win:steam.exe",
       [](Set&, State& st) {
         st.Paused = true;
         st.VPNOn = true;
         st.AtSeaOn = true;
       },
       {AllowedVPN, "Allowed through the VPN: protection is paused for a few minutes."}},
      {"4 paused, direct",
       "win:steam.exe",
       [](Set&, State& st) { st.Paused = true; },
       {AllowedDirect, "Allowed: protection is paused for a few minutes."}},
      {"5 not in Only",
       "win:bank.exe",
       [](Set&, State& st) {
         st.Only = {"win:chat.exe"};
         st.OnlyWhy = "Only chat now.";
         st.Temp["win:bank.exe"] = at(14, 13, 0);
       },
       {Blocked, "Only chat now."}},
      {"5 a program in Only goes on to the other steps",
       "win:bank.exe",
       [](Set&, State& st) {
         st.Only = {"win:bank.exe"};
         st.OnlyWhy = "Only the bank now.";
       },
       {AllowedDirect, "Allowed."}},
      {"6 short time beats at sea and the group",
       "win:steam.exe",
       [](Set&, State& st) {
         st.AtSeaOn = true;
         st.Temp["win:steam.exe"] = at(14, 12, 5);
       },
       {AllowedDirect, "Allowed for a short time at your request."}},
      {"6 an expired short time does nothing",
       "win:steam.exe",
       [](Set&, State& st) { st.Temp["win:steam.exe"] = at(14, 12, 0); },
       {Blocked, "Blocked on Wi-Fi by your rules."}},
      {"7 at sea",
       "win:steam.exe",
       [](Set&, State& st) { st.AtSeaOn = true; },
       {Blocked, "Blocked: At sea mode is on and this app is not on the At sea list."}},
      {"7 at sea allows listed group",
       "win:bank.exe",
       [](Set&, State& st) { st.AtSeaOn = true; },
       {AllowedDirect, "Allowed."}},
      {"7 at sea allows a listed program outside the listed groups",
       "win:chat.exe",
       [](Set&, State& st) { st.AtSeaOn = true; },
       {AllowedDirect, "Allowed."}},
      {"7 at sea stops a program the rules do not know, though new programs may connect",
       "win:new.exe",
       [](Set&, State& st) { st.AtSeaOn = true; },
       {Blocked, "Blocked: At sea mode is on and this app is not on the At sea list."}},
      {"7 at sea lets a program the rules do not know through only with the other group listed",
       "win:new.exe",
       [](Set& s, State& st) {
         s.atSea.allowGroups.push_back("other");
         st.AtSeaOn = true;
       },
       {AllowedDirect, "Allowed."}},
      {"8 the other group listed at sea still leaves new programs blocked",
       "win:new.exe",
       [](Set& s, State& st) {
         s.atSea.allowGroups.push_back("other");
         s.newAppAllowed = false;
         st.AtSeaOn = true;
       },
       {Blocked, "Blocked: this is a new app and new apps are blocked until you allow them."}},
      {"8 new apps blocked",
       "win:new.exe",
       [](Set& s, State&) { s.newAppAllowed = false; },
       {Blocked, "Blocked: this is a new app and new apps are blocked until you allow them."}},
      {"8 new app counts as other and falls back to newAppAllowed",
       "win:new.exe",
       [](Set&, State&) {},
       {AllowedDirect, "Allowed."}},
      {"9 unknown network",
       "win:bank.exe",
       [](Set&, State& st) { st.Network = "satellite"; },
       {Blocked, "Blocked: the kind of network could not be identified."}},
      {"10 Wi-Fi", "win:steam.exe", [](Set&, State&) {}, {Blocked, "Blocked on Wi-Fi by your rules."}},
      {"10 mobile",
       "win:bank.exe",
       [](Set&, State& st) { st.Network = "mobile"; },
       {Blocked, "Blocked on mobile data by your rules."}},
      {"10 roaming",
       "win:bank.exe",
       [](Set&, State& st) { st.Network = "roaming"; },
       {Blocked, "Blocked on roaming by your rules."}},
      {"10 mobile data reads the mobile permission alone",
       "win:bank.exe",
       [](Set& s, State& st) {
         s.groups["banking"].mobile = true;
         st.Network = "mobile";
       },
       {AllowedDirect, "Allowed."}},
      {"9 own permission beats the group", "win:own.exe", [](Set&, State&) {}, {AllowedDirect, "Allowed."}},
      {"9 a known program in a group without a permission falls back to newAppAllowed",
       "win:notes.exe",
       [](Set& s, State&) {
         s.apps["win:notes.exe"] = App::In("other");
         s.newAppAllowed = false;
       },
       {Blocked, "Blocked on Wi-Fi by your rules."}},
      {"11 AppWhy",
       "win:bank.exe",
       [](Set&, State& st) {
         st.AppWhy["win:bank.exe"] = "Blocked: app reason.";
         st.GroupWhy["banking"] = "Blocked: group reason.";
       },
       {Blocked, "Blocked: app reason."}},
      {"11 GroupWhy",
       "win:bank.exe",
       [](Set&, State& st) {
         st.AppWhy["win:bank.exe"] = "";
         st.GroupWhy["banking"] = "Blocked: group reason.";
       },
       {Blocked, "Blocked: group reason."}},
      {"11 GroupWhyKeep exempts",
       "win:bank.exe",
       [](Set&, State& st) {
         st.GroupWhy["banking"] = "Blocked: group reason.";
         st.GroupWhyKeep = {"win:bank.exe"};
       },
       {AllowedDirect, "Allowed."}},
      {"11 resting under quiet hours",
       "win:chat.exe",
       [](Set&, State& st) { st.Now = kMonday2300; },
       {Blocked, "Resting until 06:00: Quiet hours."}},
      {"11 quiet hours off, study time still rests",
       "win:chat.exe",
       [](Set&, State& st) {
         st.Now = kMonday2300;
         st.QuietOff = true;
       },
       {Blocked, "Resting until 23:59: Exams."}},
      {"11 study time off, nothing rests",
       "win:own.exe",
       [](Set&, State& st) {
         st.Now = kMonday2300;
         st.StudyOff = true;
       },
       {AllowedDirect, "Allowed."}},
      {"11 daily limit used outside every window",
       "win:chat.exe",
       [](Set&, State& st) { st.LimitUsed = true; },
       {Blocked, "Resting until tomorrow: today's time for this app is used."}},
      {"11 the daily limit is quiet hours' alone",
       "win:own.exe",
       [](Set& s, State& st) {
         s.study->limitMin = 60;
         st.LimitUsed = true;
       },
       {AllowedDirect, "Allowed."}},
      {"11 no limit set",
       "win:chat.exe",
       [](Set& s, State& st) {
         s.quiet->limitMin = 0;
         st.LimitUsed = true;
       },
       {AllowedDirect, "Allowed."}},
      {"11 only while in use",
       "win:chat.exe",
       [](Set&, State& st) { st.InUse = [](const std::string&) { return "Blocked: not in use."; }; },
       {Blocked, "Blocked: not in use."}},
      {"11 in use",
       "win:chat.exe",
       [](Set&, State& st) { st.InUse = [](const std::string&) { return ""; }; },
       {AllowedDirect, "Allowed."}},
      {"11 own only-while-in-use beats the group",
       "win:chat.exe",
       [](Set& s, State& st) {
         s.apps["win:chat.exe"].onlyInUse = false;
         st.InUse = [](const std::string&) { return "Blocked: not in use."; };
       },
       {AllowedDirect, "Allowed."}},
      {"12 through the VPN",
       "win:chat.exe",
       [](Set&, State& st) { st.VPNOn = true; },
       {AllowedVPN, "Allowed through the VPN."}},
      {"12 group routes direct", "win:bank.exe", [](Set&, State& st) { st.VPNOn = true; }, {AllowedDirect, "Allowed."}},
      {"12 own route beats the group",
       "win:bankvpn.exe",
       [](Set&, State& st) { st.VPNOn = true; },
       {AllowedVPN, "Allowed through the VPN."}},
      {"system never rests",
       "win:svchost.exe",
       [](Set& s, State& st) {
         s.quiet->all = true;
         st.Now = kMonday2300;
       },
       {AllowedDirect, "Allowed."}},
  };
  for (const auto& c : cases) {
    Set s = fixture();
    State st = base();
    c.edit(s, st);
    EXPECT_EQ(s.Decide(c.id, st), c.want) << c.step;
  }
}

TEST(Decide, RestingEndUsesZoneAndNeverNamesADay) {
  Set s = fixture();
  s.study.reset();
  State st = base(base::Time::FromCivil(2026, 12, 14, 21, 30, 0, 0, 0));  // 22:30 at kZone
  EXPECT_EQ(s.Decide("win:chat.exe", st).verdict, AllowedDirect);
  st.Zone = kZone;
  // The window ends the next morning; the text gives the hour only.
  EXPECT_EQ(s.Decide("win:chat.exe", st).why, "Resting until 06:00: Quiet hours.");
}

}  // namespace decide_test
}  // namespace engine::rules
