#include <gtest/gtest.h>

#include <functional>

#include "base/json.h"
#include "windows/rampart/book.h"

namespace windows::rampart {

void PrintTo(const Ruling& r, std::ostream* os) { *os << (r.allowed ? "allowed: " : "blocked: ") << r.why; }

namespace verdict_test {

base::Time at(int hour, int minute = 0) { return base::Time::FromCivil(2026, 3, 2, hour, minute, 0, 0, 3600); }

const std::string kSteamPath = "\\device\\harddiskvolume3\\games\\steam.exe";

Book known() {
  Book b = NewBook();
  EXPECT_TRUE(b.Add("win:steam.exe", "steam.exe", kSteamPath, "games"));
  return b;
}

// At sea with steam known to the book but without a line in the rules, as an admin's rules that
// never named it leave it, and new programs allowed to connect.
void atSeaWithoutARulesLine(Book& b) {
  b.rules.apps.erase("win:steam.exe");
  b.rules.newAppAllowed = true;
  b.atSea = true;
}

TEST(BookDecide, Table) {
  struct Case {
    const char* name;
    const char* id;
    std::function<void(Book&)> setup;
    Ruling want;
  } cases[] = {
      {"block everything wins over off",
       "win:steam.exe",
       [](Book& b) { b.blockAll = b.off = true; },
       {false, "Blocked: Block everything is on."}},
      {"firewall off",
       "win:unknown.exe",
       [](Book& b) { b.off = true; },
       {true, "Allowed: the firewall is switched off."}},
      {"paused, shown in the clock's zone",
       "win:unknown.exe",
       [](Book& b) { b.pausedUntil = base::Time::FromCivil(2026, 3, 2, 10, 45, 0); },
       {true, "Allowed: protection is paused until 11:45."}},
      {"network core kept on",
       "win:svchost.exe",
       [](Book&) {},
       {true, "Allowed: part of the network connection, which is kept always on."}},
      {"network core not kept on",
       "win:svchost.exe",
       [](Book& b) { b.keepNetOff = true; },
       {false, "Blocked: this is a new program and new programs are blocked until you allow them."}},
      {"unknown program",
       "win:unknown.exe",
       [](Book& b) { b.rules.newAppAllowed = true; },
       {false, "Blocked: this is a new program and new programs are blocked until you allow them."}},
      {"at sea: the rules' reason in program wording",
       "win:steam.exe",
       [](Book& b) { b.atSea = true; },
       {false, "Blocked: At sea mode is on and this program is not on the At sea list."}},
      {"at sea: a known program the rules have no line for counts as other, which is not on the list",
       "win:steam.exe",
       atSeaWithoutARulesLine,
       {false, "Blocked: At sea mode is on and this program is not on the At sea list."}},
      {"at sea: a known program the rules have no line for goes with the other group on the list",
       "win:steam.exe",
       [](Book& b) {
         atSeaWithoutARulesLine(b);
         b.rules.atSea.allowGroups = {"other"};
       },
       {true, "Allowed."}},
      {"at sea: a program the book does not know stays blocked whatever the list holds",
       "win:unknown.exe",
       [](Book& b) {
         b.rules.newAppAllowed = true;
         b.rules.atSea.allowGroups = {"other"};
         b.rules.atSea.allowApps = {"win:unknown.exe"};
         b.atSea = true;
       },
       {false, "Blocked: this is a new program and new programs are blocked until you allow them."}},
      {"blocked by the group",
       "win:steam.exe",
       [](Book& b) { EXPECT_TRUE(b.SetGroup("games", false)); },
       {false, "Blocked on Wi-Fi by your rules."}},
      {"allowed", "win:steam.exe", [](Book&) {}, {true, "Allowed."}},
      {"allowed with the VPN even when routed direct",
       "win:steam.exe",
       [](Book& b) {
         b.vpnOn = true;
         b.rules.apps["win:steam.exe"].route = "direct";
       },
       {true, "Allowed through the VPN."}},
      {"short-time allowance gives the plain text",
       "win:steam.exe",
       [](Book& b) {
         EXPECT_TRUE(b.SetGroup("games", false));
         b.temp = {{"win:steam.exe", at(13)}};
       },
       {true, "Allowed."}},
      {"quiet hours rest it",
       "win:steam.exe",
       [](Book& b) {
         engine::rules::Quiet q;
         q.on = true;
         q.windows = {{600, 720, {1}}};
         q.groups = {"games"};
         b.rules.quiet = q;
       },
       {false, "Resting until 12:00: Quiet hours."}},
      {"quiet hours switched off for now",
       "win:steam.exe",
       [](Book& b) {
         engine::rules::Quiet q;
         q.on = true;
         q.windows = {{600, 720, {1}}};
         q.all = true;
         b.rules.quiet = q;
         b.quietOff = true;
       },
       {true, "Allowed."}},
  };
  for (const auto& c : cases) {
    Book b = known();
    c.setup(b);
    EXPECT_EQ(b.Decide(c.id, at(11)), c.want) << c.name;
  }
}

TEST(BookDecide, ProgramWordingReplacesOnlyWholeWords) {
  Book b = known();
  b.rules.quiet = engine::rules::Quiet{};
  b.rules.quiet->on = true;
  b.rules.quiet->all = true;
  b.rules.quiet->limitMin = 60;
  b.rules.quiet->name = "Sleep apps app";
  // Outside every window with the day's time used: the rules' limit text speaks of an app.
  auto s = b.State(at(11));
  s.LimitUsed = true;
  auto d = b.rules.Decide("win:steam.exe", s);
  ASSERT_EQ(d.why, "Resting until tomorrow: today's time for this app is used.");
  b.rules.quiet->windows = {{600, 720, {1}}};
  EXPECT_EQ(b.Decide("win:steam.exe", at(11)).why, "Resting until 12:00: Sleep programs app.");
}

TEST(BookState, CarriesTheBooksSwitches) {
  Book b = known();
  b.vpnOn = true;
  b.atSea = true;
  b.temp = {{"win:steam.exe", at(12)}};
  b.studyOff = true;
  b.pausedUntil = at(12);
  auto s = b.State(at(11));
  EXPECT_EQ(s.Network, "wifi");
  EXPECT_TRUE(s.VPNOn);
  EXPECT_TRUE(s.AtSeaOn);
  EXPECT_TRUE(s.Paused);
  EXPECT_TRUE(s.StudyOff);
  EXPECT_FALSE(s.QuietOff);
  EXPECT_EQ(s.Temp.at("win:steam.exe"), at(12));
  EXPECT_FALSE(b.State(at(12)).Paused);
  b.off = true;
  EXPECT_TRUE(b.State(at(12)).Paused);
}

TEST(WhyStopped, Table) {
  const std::string other = "\\device\\harddiskvolume3\\elsewhere\\steam.exe";
  struct Case {
    const char* note;
    const char* id;
    std::string path;
    std::function<void(Book&)> setup;
    const char* want;
  } cases[] = {
      {"sea", "win:steam.exe", kSteamPath, [](Book&) {},
       "Blocked: At sea mode is on, so Windows updates are held back."},
      {"hold", "win:steam.exe", kSteamPath, [](Book&) {},
       "Blocked: updates of this kind are held on the Updates page."},
      {"kill", "win:steam.exe", kSteamPath, [](Book& b) { b.off = true; },
       "Blocked: the VPN is on and this connection would have gone around it."},
      {"", "win:steam.exe", kSteamPath, [](Book& b) { b.blockAll = true; }, "Blocked: Block everything is on."},
      {"", "win:new.exe", "\\device\\harddiskvolume3\\new.exe", [](Book&) {},
       "Blocked: this is a new program and new programs are blocked until you allow them."},
      {"", "win:steam.exe", other,
       [&](Book& b) {
         b.newPrograms = {{"win:steam.exe", "steam.exe", other, at(9), true}};
       },
       "Blocked: a program with this name is allowed, but this one is in another folder and waits under New "
       "programs."},
      {"", "win:steam.exe", other, [](Book&) {},
       "Blocked: a program with this name is allowed, but not from this folder."},
      {"p", "win:steam.exe", kSteamPath, [](Book&) {}, "Blocked: this program was not allowed yet when it tried."},
  };
  for (const auto& c : cases) {
    Book b = known();
    c.setup(b);
    EXPECT_EQ(b.WhyStopped(c.note, c.id, c.path, at(11)), c.want) << c.note << " " << c.path;
  }
}

TEST(LogLine, JsonForm) {
  LogLine line{base::Time::FromUnix(0), "win:a.exe", "a.exe", "192.0.2.1:443", "Blocked: x."};
  EXPECT_EQ(base::json::Encode(line),
            R"({"time":"1970-01-01T00:00:00Z","id":"win:a.exe","name":"a.exe","remote":"192.0.2.1:443",)"
            R"("why":"Blocked: x."})");
}

}  // namespace verdict_test
}  // namespace windows::rampart
