#include "windows/rampart/filter_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace windows::rampart {
namespace filter_plan_test {

using base::Duration;
using namespace std::chrono_literals;

const std::string kVol = R"(\device\harddiskvolume3)";
const std::string kSelf = kVol + R"(\program files\corvane\corvane-svc.exe)";
const std::string kSvchost = kVol + R"(\windows\system32\svchost.exe)";
const std::string kChrome = kVol + R"(\program files\google\chrome\application\chrome.exe)";
const std::string kChromeBeta = kVol + R"(\program files\google\chrome beta\application\chrome.exe)";
const std::string kSteam = kVol + R"(\program files (x86)\steam\steam.exe)";
const std::string kZoom = kVol + R"(\users\ana\appdata\roaming\zoom\bin\zoom.exe)";
const std::string kMouso = kVol + R"(\windows\system32\mousocoreworker.exe)";
const std::string kWuauclt = kVol + R"(\windows\system32\wuauclt.exe)";
const std::string kEdgeUpdate = kVol + R"(\program files (x86)\microsoft\edgeupdate\microsoftedgeupdate.exe)";
const std::string kFooUpdate = kVol + R"(\program files\foo\fooupdate.exe)";
const std::string kNewA = kVol + R"(\users\ana\downloads\setup.exe)";
const std::string kNewB = kVol + R"(\program files\google\chrome dev\application\chrome.exe)";

const base::Time kNow = base::Time::FromCivil(2026, 3, 10, 9, 0, 0);

// The book as the service makes it on a first start, with the programs it found running.
// Added out of ID order: the plan must still list them by ID, and each one's paths sorted as text
// (a blank sorts before a backslash, so "chrome beta" comes before "chrome").
Book startingBook() {
  Book b = NewBook();
  b.systemVolume = kVol;
  EXPECT_TRUE(b.Add("win:zoom.exe", "zoom.exe", kZoom, "work"));
  EXPECT_TRUE(b.Add("win:svchost.exe", "svchost.exe", kSvchost, "system"));
  EXPECT_TRUE(b.Add("win:steam.exe", "steam.exe", kSteam, "games"));
  EXPECT_TRUE(b.Add("win:chrome.exe", "chrome.exe", kChromeBeta, "browsers"));
  EXPECT_TRUE(b.Add("win:chrome.exe", "chrome.exe", kChrome, "browsers"));
  return b;
}

PlanEnv plainEnv() {
  PlanEnv env;
  env.Self = kSelf;
  env.Svchost = kSvchost;
  return env;
}

PlanEnv vpnEnv() {
  PlanEnv env = plainEnv();
  env.Server = {ParsePrefix("203.0.113.7"), 51820};
  env.LinkUp = true;
  env.Addresses = {*ParsePrefix("10.8.0.2/24")};
  return env;
}

// One line per filter: key, permit or block, weight, then only the conditions that are set.
// The key's letter must agree with the Kill and Hold flags.
std::string line(const Filter& f) {
  std::string s = f.Key + " " + (f.Permit ? "permit " : "block ") + std::to_string(f.Weight);
  if (!f.App.empty()) s += " app=" + f.App;
  if (f.Loopback) s += " loopback";
  if (f.Proto) s += " proto=" + std::to_string(f.Proto);
  if (f.RemotePort) s += " port=" + std::to_string(f.RemotePort);
  if (f.Remote) s += " remote=" + f.Remote->ToString();
  if (f.Tunnel) s += " tunnel";
  if (f.Local) s += " local=" + f.Local->ToString();
  if (!f.Note.empty()) s += " note=" + f.Note;
  return s;
}

std::vector<std::string> lines(const std::vector<Filter>& plan) {
  std::vector<std::string> out;
  for (const auto& f : plan) {
    const char set = f.Key.empty() ? '?' : f.Key[0];
    EXPECT_EQ(f.Kill, set == 'k') << f.Key;
    EXPECT_EQ(f.Hold, set == 'h') << f.Key;
    EXPECT_EQ(f.Note.empty(), f.Permit) << f.Key;
    out.push_back(line(f));
  }
  return out;
}

using Lines = std::vector<std::string>;

Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The five base permits of one set; DHCP only for the service host when its path is known.
Lines base(char set, const std::string& svchost = kSvchost) {
  const std::string p(1, set);
  const std::string app = svchost.empty() ? "" : " app=" + svchost;
  return {p + ":self permit 15 loopback", p + ":dhcp permit 15" + app + " proto=17 port=67",
          p + ":dhcp6 permit 15" + app + " proto=17 port=547", p + ":nd-local permit 15 proto=58 remote=fe80::/10",
          p + ":nd-group permit 15 proto=58 remote=ff02::/16"};
}

const Lines kCore = {
    "p:service permit 15 app=" + kSelf,
    "p:names permit 14 app=" + kSvchost + " port=53",
    "p:net:core permit 12 app=system",
    "p:net:services permit 12 app=" + kSvchost,
};

std::string allow(const std::string& path) { return "p:allow:" + path + " permit 10 app=" + path; }
std::string rest(const std::string& path) { return "p:rest:" + path + " block 10 app=" + path + " note=rule"; }
std::string wait(const std::string& path) { return "p:wait:" + path + " block 10 app=" + path + " note=rule"; }
std::string sea(const std::string& path) { return "p:sea:" + path + " block 13 app=" + path + " note=sea"; }
std::string hold(const std::string& path) { return "p:hold:" + path + " block 13 app=" + path + " note=hold"; }
std::string svchostPort(const std::string& why, int port) {
  return "p:" + why + ":svchost:" + std::to_string(port) + " block 13 app=" + kSvchost +
         " port=" + std::to_string(port) + " note=" + why;
}

const Lines kAllowAll = {allow(kChromeBeta), allow(kChrome), allow(kSteam), allow(kSvchost), allow(kZoom)};
const std::string kStop = "p:stop block 1 note=rule";

Lines localNets(char set) {
  const std::string p(1, set);
  return {p + ":local:0 permit 15 remote=10.0.0.0/8",     p + ":local:1 permit 15 remote=172.16.0.0/12",
          p + ":local:2 permit 15 remote=192.168.0.0/16", p + ":local:3 permit 15 remote=169.254.0.0/16",
          p + ":local:4 permit 15 remote=fe80::/10",      p + ":local:5 permit 15 remote=fc00::/7",
          p + ":local:6 permit 15 remote=224.0.0.0/24",   p + ":local:7 permit 15 remote=239.255.255.250/32"};
}

TEST(Plan, StartingBook) {
  Lines want = base('p') + kCore + kAllowAll + Lines{kStop};
  EXPECT_EQ(lines(Plan(startingBook(), kNow, plainEnv())), want);
}

TEST(Plan, VpnOnWithServer) {
  Book b = startingBook();
  b.vpnOn = true;
  ASSERT_TRUE(b.SetGroup("games", false));
  Lines want = base('p') + Lines{"p:server permit 15 proto=17 port=51820 remote=203.0.113.7/32"} + kCore +
               Lines{allow(kChromeBeta), allow(kChrome), allow(kSvchost), allow(kZoom), kStop} + base('k') +
               Lines{"k:server permit 15 proto=17 port=51820 remote=203.0.113.7/32", "k:tunnel permit 10 tunnel",
                     "k:stop block 1 note=kill"} +
               base('h') +
               Lines{"h:server permit 15 proto=17 port=51820 remote=203.0.113.7/32",
                     "h:tunnel:0 permit 10 local=10.8.0.2/32", "h:stop block 1 note=kill"};
  EXPECT_EQ(lines(Plan(b, kNow, vpnEnv())), want);
}

TEST(Plan, VpnOnWithoutUsableServer) {
  Book b = startingBook();
  b.vpnOn = true;
  PlanEnv env = plainEnv();
  env.LinkUp = true;
  env.WebPort = 443;
  env.Addresses = {*ParsePrefix("10.8.0.2/24")};
  const Lines want = base('p') + kCore + kAllowAll + Lines{kStop};
  EXPECT_EQ(lines(Plan(b, kNow, env)), want);
  // An address without a port would open every UDP port of the host: no usable server either.
  env.Server = {ParsePrefix("203.0.113.7"), 0};
  EXPECT_EQ(lines(Plan(b, kNow, env)), want);
}

// The relay path with the tunnel up, the local network allowed and more tunnel addresses than
// the standing set takes.
PlanEnv relayEnv() {
  PlanEnv env = plainEnv();
  env.Server = {ParsePrefix("2001:db8::7"), 51820};
  env.WebPort = 443;
  env.LinkUp = true;
  for (auto a : {"10.8.0.2/24", "fd00:8::2/64", "10.8.1.2/24", "fd00:8::3/64", "10.8.2.2/24"}) {
    env.Addresses.push_back(*ParsePrefix(a));
  }
  return env;
}

Book relayBook() {
  Book b = startingBook();
  b.vpnOn = true;
  b.localNet = true;
  return b;
}

TEST(Plan, RelayPath) {
  const std::string server = " remote=2001:db8::7/128";
  Lines want = base('p') + Lines{"p:server permit 15 proto=17 port=51820" + server} + kCore + kAllowAll + Lines{kStop} +
               base('k') +
               Lines{"k:server permit 15 proto=17 port=51820" + server, "k:web permit 15 proto=6 port=443" + server,
                     "k:tunnel permit 10 tunnel"} +
               localNets('k') + Lines{"k:stop block 1 note=kill"} + base('h') +
               Lines{"h:server permit 15 proto=17 port=51820" + server, "h:web permit 15 proto=6 port=443" + server,
                     "h:tunnel:0 permit 10 local=10.8.0.2/32",          "h:tunnel:1 permit 10 local=fd00:8::2/128",
                     "h:tunnel:2 permit 10 local=10.8.1.2/32",          "h:tunnel:3 permit 10 local=fd00:8::3/128"} +
               localNets('h') + Lines{"h:stop block 1 note=kill"};
  EXPECT_EQ(lines(Plan(relayBook(), kNow, relayEnv())), want);
}

// Without a server the standing set keeps only what names none: every filter of it is the
// plan's own filter of that key, laid the same way.
TEST(Plan, StandingWithoutServerIsThePlansStandingSetLessTheServerAndTunnel) {
  Book b = relayBook();
  EXPECT_EQ(lines(StandingWithoutServer(b, relayEnv())),
            base('h') + localNets('h') + Lines{"h:stop block 1 note=kill"});
  b.localNet = false;
  EXPECT_EQ(lines(StandingWithoutServer(b, plainEnv())), base('h') + Lines{"h:stop block 1 note=kill"});
  for (const Filter& f : StandingWithoutServer(relayBook(), relayEnv())) {
    EXPECT_TRUE(f.Hold && !f.Kill) << f.Key;
    auto plan = Plan(relayBook(), kNow, relayEnv());
    auto same = std::ranges::find_if(plan, [&](const Filter& p) { return p.Key == f.Key; });
    ASSERT_NE(same, plan.end()) << f.Key;
    EXPECT_EQ(*same, f);
  }
}

TEST(Plan, KeysAreUniqueAndStandingKeysAreAllRemovable) {
  Book b = relayBook();
  b.atSea = true;
  b.held["windows"] = kNow - Duration(1h);
  b.newPrograms.push_back({"win:setup.exe", "setup.exe", kNewA, kNow, false});
  PlanEnv env = relayEnv();
  env.Updaters = {kMouso, kWuauclt};
  env.UpdaterKinds = {{"windows", {kMouso, kWuauclt}}};
  const auto holdKeys = HoldKeys();
  std::set<std::string> keys;
  for (const auto& f : Plan(b, kNow, env)) {
    EXPECT_TRUE(keys.insert(f.Key).second) << f.Key;
    if (f.Hold) {
      EXPECT_NE(std::ranges::find(holdKeys, f.Key), holdKeys.end()) << f.Key;
    }
  }
}

TEST(Plan, BlockEverything) {
  struct Case {
    std::string name;
    bool vpnOn;
    Lines want;
  };
  const Lines kill = base('k') +
                     Lines{"k:server permit 15 proto=17 port=51820 remote=203.0.113.7/32", "k:tunnel permit 10 tunnel",
                           "k:stop block 1 note=kill"} +
                     base('h') +
                     Lines{"h:server permit 15 proto=17 port=51820 remote=203.0.113.7/32",
                           "h:tunnel:0 permit 10 local=10.8.0.2/32", "h:stop block 1 note=kill"};
  for (const auto& c : std::vector<Case>{
           {"vpn off", false, base('p') + Lines{kStop}},
           {"vpn on", true, base('p') + Lines{kStop} + kill},
       }) {
    Book b = startingBook();
    b.blockAll = true;
    b.vpnOn = c.vpnOn;
    // None of these open anything while everything is blocked.
    b.pausedUntil = kNow + Duration(1h);
    b.learnUntil = kNow + Duration(1h);
    b.off = true;
    b.atSea = true;
    b.held["windows"] = kNow - Duration(1h);
    PlanEnv env = vpnEnv();
    env.Updaters = {kMouso};
    EXPECT_EQ(lines(Plan(b, kNow, env)), c.want) << c.name;
  }
}

// Updaters found by the service host; the book itself knows one more by its name.
PlanEnv updaterEnv() {
  PlanEnv env = plainEnv();
  env.Updaters = {kMouso, kWuauclt, kEdgeUpdate};
  env.UpdaterKinds = {{"windows", {kMouso, kWuauclt}}, {"browsers", {kEdgeUpdate}}};
  return env;
}

TEST(Plan, AtSea) {
  Book b = startingBook();
  EXPECT_TRUE(b.Add("win:fooupdate.exe", "fooupdate.exe", kFooUpdate, "other"));
  b.atSea = true;
  EXPECT_TRUE(b.SeaGroup("work", true));
  // Held kinds add only what At sea mode does not block already.
  b.held["windows"] = kNow - Duration(48h);
  b.held["other"] = kNow - Duration(48h);
  Lines want =
      base('p') + kCore +
      Lines{svchostPort("sea", 80), svchostPort("sea", 443), svchostPort("sea", 7680), sea(kMouso),  sea(kWuauclt),
            sea(kEdgeUpdate),       hold(kFooUpdate),        allow(kSvchost),          allow(kZoom), kStop};
  EXPECT_EQ(lines(Plan(b, kNow, updaterEnv())), want);
}

// Keys name the firewall's rules, so a path the service host reports twice is blocked once.
TEST(Plan, AtSeaUpdaterListedTwice) {
  Book b = startingBook();
  b.atSea = true;
  EXPECT_TRUE(b.SeaGroup("work", true));
  PlanEnv env = plainEnv();
  env.Updaters = {kMouso, kMouso};
  Lines want = base('p') + kCore +
               Lines{svchostPort("sea", 80),
                     svchostPort("sea", 443),
                     svchostPort("sea", 7680),
                     sea(kMouso),
                     allow(kSvchost),
                     allow(kZoom),
                     kStop};
  EXPECT_EQ(lines(Plan(b, kNow, env)), want);
}

TEST(Plan, HeldUpdates) {
  struct Case {
    std::string name;
    base::Time updatesUntil;
    Lines want;
  };
  for (const auto& c : std::vector<Case>{
           {"held",
            {},
            base('p') + kCore +
                Lines{svchostPort("hold", 80), svchostPort("hold", 443), svchostPort("hold", 7680), hold(kMouso),
                      hold(kWuauclt), hold(kEdgeUpdate)} +
                kAllowAll + Lines{kStop}},
           {"updates window open", kNow + Duration(1h), base('p') + kCore + kAllowAll + Lines{kStop}},
       }) {
    Book b = startingBook();
    b.held["browsers"] = kNow - Duration(36h);
    b.held["windows"] = kNow - Duration(36h);
    b.updatesUntil = c.updatesUntil;
    EXPECT_EQ(lines(Plan(b, kNow, updaterEnv())), c.want) << c.name;
  }
}

TEST(Plan, OpenLetsEverythingThrough) {
  struct Case {
    std::string name;
    base::Time pausedUntil;
    bool off;
  };
  for (const auto& c : std::vector<Case>{{"paused", kNow + Duration(30min), false}, {"firewall off", {}, true}}) {
    Book b = startingBook();
    ASSERT_TRUE(b.SetGroup("games", false));
    b.atSea = true;
    b.held["windows"] = kNow - Duration(1h);
    b.learnUntil = kNow + Duration(1h);
    b.newPrograms.push_back({"win:setup.exe", "setup.exe", kNewA, kNow, false});
    b.pausedUntil = c.pausedUntil;
    b.off = c.off;
    EXPECT_EQ(lines(Plan(b, kNow, updaterEnv())), base('p') + kCore + kAllowAll) << c.name;
  }
}

TEST(Plan, PauseOverStopsAgain) {
  Book b = startingBook();
  b.pausedUntil = kNow;
  EXPECT_EQ(lines(Plan(b, kNow, plainEnv())), base('p') + kCore + kAllowAll + Lines{kStop});
}

TEST(Plan, LearningWithWaitingPrograms) {
  Book b = startingBook();
  ASSERT_TRUE(b.SetGroup("games", false));
  b.learnUntil = kNow + Duration(2h);
  // Queue order, not path order.
  b.newPrograms.push_back({"win:chrome.exe", "chrome.exe", kNewB, kNow, true});
  b.newPrograms.push_back({"win:setup.exe", "setup.exe", kNewA, kNow, false});
  Lines want = base('p') + kCore + Lines{allow(kChromeBeta), allow(kChrome), rest(kSteam), allow(kSvchost),
                                         allow(kZoom),       wait(kNewB),    wait(kNewA)};
  EXPECT_EQ(lines(Plan(b, kNow, plainEnv())), want);
}

TEST(Plan, OutsideLearningWaitingProgramsMeetTheStop) {
  Book b = startingBook();
  ASSERT_TRUE(b.SetGroup("games", false));
  b.learnUntil = kNow;
  b.newPrograms.push_back({"win:setup.exe", "setup.exe", kNewA, kNow, false});
  Lines want = base('p') + kCore + Lines{allow(kChromeBeta), allow(kChrome), allow(kSvchost), allow(kZoom), kStop};
  EXPECT_EQ(lines(Plan(b, kNow, plainEnv())), want);
}

TEST(Plan, KeepNetOff) {
  Book b = startingBook();
  b.keepNetOff = true;
  Lines want = base('p') + Lines{kCore[0], kCore[1]} + kAllowAll + Lines{kStop};
  EXPECT_EQ(lines(Plan(b, kNow, plainEnv())), want);
}

// Without the service host's path DHCP is let through for any program, as before.
TEST(Plan, WithoutServicePaths) {
  Lines want = base('p', "") + Lines{"p:net:core permit 12 app=system"} + kAllowAll + Lines{kStop};
  EXPECT_EQ(lines(Plan(startingBook(), kNow, PlanEnv{})), want);
}

TEST(Always, KeysAndSet) {
  EXPECT_EQ(lines(always(FilterSet::Ordinary, kSvchost)), base('p'));
  EXPECT_EQ(lines(always(FilterSet::Kill, kSvchost)), base('k'));
  EXPECT_EQ(lines(always(FilterSet::Kill, "")), base('k', ""));
}

}  // namespace filter_plan_test
}  // namespace windows::rampart
