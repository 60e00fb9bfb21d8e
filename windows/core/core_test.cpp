/*
 * Tests for Core, each built over a fresh TestHost that fakes the files, the firewall (wall), the
 * tunnel link, the clock, the web relay hook, the server asker and the fault record. A test puts
 * book.json and profile.sealed in place, builds the core with Core::New(t.Make()), and then either
 * sends Requests through Handle or reaches internals through Locked, which runs a callback on the
 * core and returns its value. The journal records the firewall and tunnel calls in order. Tests
 * Take it just before the step under test so that only that step's calls are compared.
 */
#include "windows/core/core.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "base/json.h"
#include "windows/core/notices.h"
#include "windows/core/testing/test_host.h"
#include "windows/rampart/filter_plan.h"

namespace windows::core {
namespace core_test {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using windows::core::testing::Gate;
using windows::core::testing::ProfileText;
using windows::core::testing::TestHost;

// A book.json body that does not parse, used to reach the start path for a damaged book.
constexpr std::string_view Undecodable = "{ this is not a book";

// One start-up situation: arrange puts files in place before Core::New, and the other fields are
// what the core must show afterwards.
struct StartCase {
  std::string name;
  std::function<void(TestHost&)> arrange;
  std::vector<std::string> programs;  // the book's program IDs after start
  std::string bookNote;
  // Expected profileUnreadable(). It also decides whether vpnErr() must be ProfileUnreadable or
  // empty.
  bool locked = false;
  bool hasProfile = false;
  // Expected seq(), the number of the newest notice; 0 when start raised none.
  int64_t notices = 0;
  bool bookOnDisk = true;  // book.json is there after start (a new one, or the one left alone)
};

// The state's note while book.json cannot be read and no standing kill switch is kept.
std::string lostNote(std::string_view why) {
  // The reason comes first, then the two fixed sentences, joined by single spaces. For example,
  // lostNote(BookDamaged) is BookDamaged + " " + BookLeftAlone + " " + BookChooseEither.
  return std::string(why) + " " + std::string(BookLeftAlone) + " " + std::string(BookChooseEither);
}

TEST(CoreNew, StartSituations) {
  // The good book holds only win:app.exe, so a start that keeps it lists that ID, while every
  // start that makes a new book lists only win:system.
  const std::string goodBook = [] {
    rampart::Book b = rampart::NewBook();
    EXPECT_TRUE(b.Add("win:app.exe", "app.exe", "\\device\\harddiskvolume3\\apps\\app.exe", "other"));
    return b.JSON();
  }();
  // Fields in order: name, arrange, programs, bookNote, locked, hasProfile, notices, bookOnDisk. A
  // fresh start raises one notice and a damaged book raises two, while a kept book raises none. An
  // unreadable book.json is left alone and not replaced. An empty, undecodable or unreadable
  // profile counts as locked, but a missing profile does not.
  std::vector<StartCase> cases = {
      {"no files, nothing running", [](TestHost&) {}, {"win:system"}, "", false, false, 1},
      {"undecodable book",
       [](TestHost& t) { t.files->Put("book.json", std::string(Undecodable)); },
       {"win:system"},
       lostNote(BookDamaged),
       false,
       false,
       2},
      {"saved book", [&](TestHost& t) { t.files->Put("book.json", goodBook); }, {"win:app.exe"}, "", false, false, 0},
      {"unreadable book file",
       [](TestHost& t) { t.files->unreadable.insert("book.json"); },
       {"win:system"},
       lostNote("Windows could not read the saved rules in book.json."),
       false,
       false,
       1,
       false},
      {"profile missing",
       [&](TestHost& t) { t.files->Put("book.json", goodBook); },
       {"win:app.exe"},
       "",
       false,
       false,
       0},
      {"profile empty",
       [&](TestHost& t) {
         t.files->Put("book.json", goodBook);
         t.files->Put("profile.sealed", "", true);
       },
       {"win:app.exe"},
       "",
       true,
       false,
       0},
      {"profile not decodable",
       [&](TestHost& t) {
         t.files->Put("book.json", goodBook);
         t.files->Put("profile.sealed", "{\"privateKey\": 7}", true);
       },
       {"win:app.exe"},
       "",
       true,
       false,
       0},
      {"profile unreadable",
       [&](TestHost& t) {
         t.files->Put("book.json", goodBook);
         t.files->unreadable.insert("profile.sealed");
       },
       {"win:app.exe"},
       "",
       true,
       false,
       0},
      {"good profile",
       [&](TestHost& t) {
         t.files->Put("book.json", goodBook);
         t.files->Put("profile.sealed", ProfileText({"203.0.113.1:51820"}), true);
       },
       {"win:app.exe"},
       "",
       false,
       true,
       0},
  };
  // Each case gets its own TestHost, so files, counters and the journal never carry over between
  // cases.
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost t;
    c.arrange(t);
    auto core = Core::New(t.Make());
    std::vector<std::string> ids;
    // IDs come out in the programs map's iteration order; the expected list is sorted, so that
    // order must be ascending by key.
    for (const auto& [id, _] : core->book().programs) ids.push_back(id);
    std::vector<std::string> want = c.programs;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(ids, want);
    EXPECT_EQ(core->bookNote(), c.bookNote);
    EXPECT_EQ(core->profileUnreadable(), c.locked);
    EXPECT_EQ(core->profile().has_value(), c.hasProfile);
    EXPECT_EQ(core->seq(), c.notices);
    // vpnErr carries ProfileUnreadable exactly in the locked cases and is empty otherwise.
    EXPECT_EQ(core->vpnErr(), c.locked ? std::string(ProfileUnreadable) : "");
    EXPECT_EQ(t.files->Get("book.json").has_value(), c.bookOnDisk) << "the book is on disk after start";
    // Every situation, including a damaged or unreadable book, lays the firewall plan exactly once
    // during New.
    EXPECT_EQ(t.wall->applies, 1) << "one bring-up at start";
  }
}

// With the VPN on and a profile that cannot be read, the plan keeps the standing kill switch
// closed; switching the VPN off is what opens it.
TEST(CoreNew, UnreadableProfileKeepsTheStandingSetWhileTheVpnIsOn) {
  struct Case {
    std::string name;
    bool vpnOn;
    bool profileReadable;
    std::vector<std::string> standing;  // the plan's h: keys
  };
  // Without a readable profile the standing set lacks h:server and h:tunnel:0, which sit just
  // before h:stop when a profile is read. The vectors are compared whole, so order matters too.
  const std::vector<std::string> withoutServer = {"h:self", "h:dhcp", "h:dhcp6", "h:nd-local", "h:nd-group", "h:stop"};
  std::vector<Case> cases = {
      {"VPN on, profile unreadable", true, false, withoutServer},
      {"VPN off, profile unreadable", false, false, {}},
      {"VPN on, profile readable",
       true,
       true,
       {"h:self", "h:dhcp", "h:dhcp6", "h:nd-local", "h:nd-group", "h:server", "h:tunnel:0", "h:stop"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost t;
    rampart::Book b = rampart::NewBook();
    b.vpnOn = c.vpnOn;
    t.files->Put("book.json", b.JSON());
    if (c.profileReadable) {
      t.files->Put("profile.sealed", ProfileText({"203.0.113.1:51820"}), true);
    } else {
      t.files->Put("profile.sealed", "not a profile", true);
    }
    auto core = Core::New(t.Make());
    std::vector<std::string> standing;
    // A filter with Hold set is part of the standing kill switch; its key is collected in laid
    // order.
    for (const rampart::Filter& f : t.wall->laid) {
      if (f.Hold) standing.push_back(f.Key);
    }
    EXPECT_EQ(standing, c.standing);
    // The state reply must report the same VPN error the core holds.
    EXPECT_EQ(core->vpnErr(), c.profileReadable ? "" : std::string(ProfileUnreadable));
    Reply state = core->Handle(Request{.Op = "state"});
    ASSERT_TRUE(state.State);
    EXPECT_EQ(state.State->VpnError, core->vpnErr());
    // Only the VPN-on, unreadable-profile case goes on to switch the VPN off.
    if (c.profileReadable || !c.vpnOn) continue;
    Reply off = core->Handle(Request{.Op = "vpn", .On = false});
    EXPECT_TRUE(off.OK) << off.Words;
    // After the VPN is switched off, no laid filter is held.
    EXPECT_FALSE(std::ranges::any_of(t.wall->laid, [](const rampart::Filter& f) { return f.Hold; }));
  }
}

TEST(CoreNew, FirstStartTakesInRunningProgramsAndLearns) {
  TestHost t;
  Host h = t.Make();
  // The running list mixes a system service, a browser under Program Files written in mixed case,
  // a user tool, and a folder path ending in a backslash that names no file.
  h.Running = [] {
    return std::vector<std::string>{"\\device\\harddiskvolume3\\windows\\system32\\svchost.exe",
                                    "\\Device\\HarddiskVolume3\\Program Files\\Google\\Chrome\\chrome.exe",
                                    "\\device\\harddiskvolume3\\tools\\mytool.exe", "\\device\\harddiskvolume3\\"};
  };
  auto core = Core::New(std::move(h));
  const rampart::Book& b = core->book();
  // The first start sorts programs into groups by path; the tool falls to other, and win:system is
  // always added.
  EXPECT_EQ(b.Group("win:svchost.exe"), "system");
  EXPECT_EQ(b.Group("win:chrome.exe"), "browsers");
  EXPECT_EQ(b.Group("win:mytool.exe"), "other");
  EXPECT_EQ(b.Group("win:system"), "system");
  EXPECT_EQ(b.programs.size(), 4u) << "the folder without a file has no ID and is skipped";
  // Stored paths are lowercased, as the mixed-case browser path shows.
  EXPECT_EQ(b.programs.at("win:chrome.exe").paths.front(),
            "\\device\\harddiskvolume3\\program files\\google\\chrome\\chrome.exe");
  // Learning lasts 24 hours from start, read from the fake clock.
  EXPECT_EQ(b.learnUntil, t.clock->Now() + base::hours(24));
  EXPECT_TRUE(b.welcome);
  // The only notice, number 1, announces learning with the end time in untilWords form.
  Reply r = core->Handle(Request{.Op = "notices"});
  EXPECT_THAT(r.Notices, ElementsAre(Notice{1,
                                            "Corvane is on. Your internet works as before while it gets to know "
                                            "this PC, until tomorrow 12:00."}));
  EXPECT_FALSE(r.State) << "notices carry no state";
  // The book learned on the first start is saved at once, with the same four programs.
  auto saved = rampart::ParseBook(t.files->Get("book.json")->bytes);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->programs.size(), 4u);
}

// A profile that states an MTU of 0 gets 1280 in its place.
TEST(CoreNew, ProfileWithMtuZeroUses1280) {
  TestHost t;
  t.files->Put("profile.sealed", ProfileText({"203.0.113.1:51820"}, R"("mtu":0)"), true);
  auto core = Core::New(t.Make());
  ASSERT_TRUE(core->profile());
  EXPECT_EQ(core->profile()->MTU, 1280);
}

// One row of the bring-up table: the situation and the calls the firewall and tunnel saw.
struct FixCase {
  std::string name;
  bool vpnOn;
  bool profile;
  bool blockAll;
  bool adapter;
  bool webHook;
  bool webPath;
  std::vector<std::string> calls;
  bool upAfter;
};

TEST(CoreFix, DecisionTable) {
  std::vector<FixCase> cases = {
      {"off, no adapter", false, true, false, false, false, false, {"Apply"}, false},
      {"off, adapter up", false, true, false, true, false, false, {"Down", "Apply"}, false},
      {"on without profile", true, false, false, false, false, false, {"Apply"}, false},
      {"on, comes up", true, true, false, false, false, false, {"Up 203.0.113.1:51820", "Apply"}, true},
      {"on, already up", true, true, false, true, false, false, {"Apply"}, true},
      {"block everything takes it down", true, true, true, true, false, false, {"Down", "Apply"}, false},
      {"block everything, no adapter", true, true, true, false, false, false, {"Apply"}, false},
      {"direct path stops the relay",
       true,
       true,
       false,
       false,
       true,
       false,
       {"Web ", "Up 203.0.113.1:51820", "Apply"},
       true},
      {"web path through the relay",
       true,
       true,
       false,
       false,
       true,
       true,
       {"Web 203.0.113.1:443", "Up 127.0.0.1:40000", "Apply"},
       true},
      {"off with relay hook", false, true, false, true, true, true, {"Down", "Web ", "Apply"}, false},
  };
  for (const FixCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost t;
    if (c.profile) t.files->Put("profile.sealed", ProfileText({"203.0.113.1:51820"}, R"("webPort":443)"), true);
    Host h = t.Make();
    if (c.webHook) {
      // The hook logs each call. It returns an empty address when asked to stop, meaning an empty
      // server, and otherwise a fixed local relay address.
      h.Web = [j = t.journal](std::string_view server) -> base::Result<std::string> {
        j->Add("Web " + std::string(server));
        return server.empty() ? std::string() : std::string("127.0.0.1:40000");
      };
    }
    auto core = Core::New(std::move(h));
    core->Locked([&](Core& k) {
      k.book().vpnOn = c.vpnOn;
      k.book().blockAll = c.blockAll;
      t.link->up = c.adapter;
      if (c.webPath) {
        // Reach the web path the way the tick does: a direct try that never connected.
        t.link->up = true;
        k.book().vpnOn = true;
        t.clock->Advance(base::seconds(30));
        EXPECT_TRUE(k.changeWay(t.clock->Now()));
        k.book().vpnOn = c.vpnOn;
        t.link->up = c.adapter;
      }
      // Clear the journal so that only bringInLine's calls are compared.
      t.journal->Take();
      k.bringInLine();
      return 0;
    });
    EXPECT_EQ(t.journal->Take(), c.calls);
    EXPECT_EQ(t.link->up, c.upAfter);
  }
}

TEST(CoreFix, FailuresShowAsSentencesAndClearWhenNotWanted) {
  TestHost t;
  t.files->Put("profile.sealed", ProfileText({"203.0.113.1:51820"}), true);
  // Up and Apply fail with these raw texts, yet the core shows fixed sentences in their place.
  t.link->failUp = "driver: no adapter";
  t.wall->failApply = "filtering: engine closed";
  auto core = Core::New(t.Make());
  core->Locked([&](Core& k) {
    k.book().vpnOn = true;
    k.bringInLine();
    EXPECT_EQ(k.vpnErr(),
              "The VPN could not start. Corvane tries again every half minute; if this stays, restart the PC.");
    EXPECT_EQ(k.wallErr(),
              "The firewall rules could not be set. Restart the PC; if this stays, install Corvane again.");
    // With Apply working again and the VPN no longer wanted, both errors clear on the next
    // bring-up.
    t.wall->failApply.clear();
    k.book().vpnOn = false;
    k.bringInLine();
    EXPECT_EQ(k.vpnErr(), "") << "a failed bring-up does not outlive the VPN switch";
    EXPECT_EQ(k.wallErr(), "");
    return 0;
  });
}

// The filtering engine stopped under the firewall: the Health check says what happened and what
// to do, and the detail goes to the service's record once however often the plan is laid
// again, and once more when it fails again after working.
TEST(CoreFix, AStoppedFilteringEngineIsWordedForTheUserAndRecordedOnce) {
  TestHost t;
  t.wall->failApply = "filtering: the filtering service is not running";
  // The Closed kind selects the wording about Windows' filtering service rather than the general
  // firewall sentence.
  t.wall->failKind = base::ErrorKind::Closed;
  auto core = Core::New(t.Make());
  core->Locked([&](Core& k) {
    // Two failing bring-ups in a row still leave a single fault record.
    k.bringInLine();
    k.bringInLine();
    return 0;
  });
  const std::string detail = "firewall rules: filtering: the filtering service is not running";
  EXPECT_EQ(core->state().WallError,
            "The firewall rules could not be set because Windows' filtering service is not running. Restart the PC "
            "so that Windows starts it again.");
  EXPECT_EQ(t.faults, std::vector<std::string>{detail});

  // A successful lay clears WallError. Failing again after that adds a second record, as the last
  // check shows.
  t.wall->failApply.clear();
  core->Locked([&](Core& k) {
    k.bringInLine();
    return 0;
  });
  EXPECT_EQ(core->state().WallError, "");
  t.wall->failApply = "filtering: the filtering service is not running";
  core->Locked([&](Core& k) {
    k.bringInLine();
    return 0;
  });
  EXPECT_EQ(t.faults, (std::vector<std::string>{detail, detail}));
}

TEST(CoreFix, ServerChangeTakesTheTunnelDownBeforeUp) {
  TestHost t;
  t.files->Put("profile.sealed", ProfileText({"203.0.113.1:51820", "198.51.100.7:51820"}), true);
  auto core = Core::New(t.Make());
  core->Locked([&](Core& k) {
    k.book().vpnOn = true;
    k.bringInLine();
    t.journal->Take();
    // A server change takes the link down, then brings it up on the new server.
    k.book().server = "198.51.100.7:51820";
    // The test takes the link down itself, as a server change does, so bringInLine finds it down
    // and brings it up on the book's new server.
    t.link->Down();
    k.bringInLine();
    return 0;
  });
  EXPECT_EQ(t.journal->Take(), (std::vector<std::string>{"Down", "Up 198.51.100.7:51820", "Apply"}));
}

TEST(CoreProfile, ChosenServer) {
  struct Case {
    std::vector<std::string> endpoints;
    std::string extra;
    std::string bookServer;
    std::string chosen;
  };
  // A book server found among the endpoints is chosen; an unknown or empty one falls back to the
  // first endpoint.
  std::vector<Case> cases = {
      {{"192.0.2.1:51820", "192.0.2.2:51820"}, "", "192.0.2.2:51820", "192.0.2.2:51820"},
      {{"192.0.2.1:51820", "192.0.2.2:51820"}, "", "192.0.2.9:51820", "192.0.2.1:51820"},
      {{"192.0.2.1:51820", "192.0.2.2:51820"}, "", "", "192.0.2.1:51820"},
  };
  for (const Case& c : cases) {
    TestHost t;
    t.files->Put("profile.sealed", ProfileText(c.endpoints, c.extra), true);
    auto core = Core::New(t.Make());
    core->Locked([&](Core& k) {
      k.book().server = c.bookServer;
      EXPECT_EQ(k.chosen(), c.chosen) << c.bookServer;
      return 0;
    });
  }
  // Without endpoints the single endpoint is the one server.
  TestHost t;
  std::string text = ProfileText({}, "");
  t.files->Put("profile.sealed", text, true);
  auto core = Core::New(t.Make());
  EXPECT_EQ(core->chosen(), "203.0.113.1:51820");
  EXPECT_THAT(core->state().Servers, ElementsAre("203.0.113.1:51820"));
}

TEST(CoreProfile, ServiceAndWebServer) {
  struct Case {
    std::string name;
    std::optional<std::string> profile;
    std::string service;
    std::string webServer;
  };
  std::vector<Case> cases = {
      {"no profile", std::nullopt, "10.8.0.1:8443", ""},
      {"first name server", ProfileText({"192.0.2.1:51820"}, R"("webPort":443)"), "10.8.0.1:8443", "192.0.2.1:443"},
      {"IPv6 name server and server",
       ProfileText({"[2001:db8::1]:51820"}, R"("webPort":8080)")
           .replace(ProfileText({"[2001:db8::1]:51820"}, R"("webPort":8080)").find("\"10.8.0.1\""), 10,
                    "\"2001:db8::53\""),
       "[2001:db8::53]:8443", "[2001:db8::1]:8080"},
      {"web port 0", ProfileText({"192.0.2.1:51820"}, R"("webPort":0)"), "10.8.0.1:8443", ""},
      {"web port 65536", ProfileText({"192.0.2.1:51820"}, R"("webPort":65536)"), "10.8.0.1:8443", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost t;
    if (c.profile) t.files->Put("profile.sealed", *c.profile, true);
    auto core = Core::New(t.Make());
    EXPECT_EQ(core->service(), c.service);
    EXPECT_EQ(core->webServer(), c.webServer);
  }
  // Name servers that are no address, or none at all, fall back to the fixed address.
  for (std::string_view dns : {R"("dns":[])", R"("dns":["dns.example.com"])"}) {
    TestHost t;
    std::string text = ProfileText({"192.0.2.1:51820"});
    text.replace(text.find("\"dns\":[\"10.8.0.1\"]"), 18, dns);
    t.files->Put("profile.sealed", text, true);
    auto core = Core::New(t.Make());
    ASSERT_TRUE(core->profile()) << dns;
    EXPECT_EQ(core->service(), "10.8.0.1:8443") << dns;
  }
}

// Drives changeWay the way the tick does: bring up whenever it answers true.
class WayTest : public ::testing::Test {
 protected:
  // Every WayTest starts with a profile that has a web port, a relay hook, the VPN on and one
  // bring-up done.
  void SetUp() override {
    t.files->Put("profile.sealed", ProfileText({"203.0.113.1:51820"}, R"("webPort":443)"), true);
    Host h = t.Make();
    h.Web = [](std::string_view server) -> base::Result<std::string> {
      return server.empty() ? std::string() : std::string("127.0.0.1:40000");
    };
    core = Core::New(std::move(h));
    core->Locked([](Core& k) {
      k.book().vpnOn = true;
      k.bringInLine();
      return 0;
    });
  }
  // Seconds until the next switch while never connected, and the path it switched to.
  std::pair<int, bool> nextSwitch() {
    // Steps one fake second at a time, for up to 2000 seconds, and returns -1 if no switch came.
    for (int s = 1; s <= 2000; ++s) {
      t.clock->Advance(base::seconds(1));
      bool switched = core->Locked([&](Core& k) {
        if (!k.changeWay(t.clock->Now())) return false;
        k.bringInLine();
        return true;
      });
      // web() reports the path taken by the switch.
      if (switched) return {s, core->web()};
    }
    return {-1, false};
  }
  TestHost t;
  std::unique_ptr<Core> core;
};

TEST_F(WayTest, NeverConnectedAlternatesWithDoublingWaits) {
  std::vector<std::pair<int, bool>> got;
  for (int i = 0; i < 12; ++i) got.push_back(nextSwitch());
  // Waits double separately on each path and then stop growing. To the web path they are 20, 40,
  // 80, 160 and 320 seconds, then 320 again. Back to the direct path they are 45, 90, 180, 360 and
  // 720 seconds, then 720 again.
  std::vector<std::pair<int, bool>> want = {{20, true},  {45, false},  {40, true},  {90, false},
                                            {80, true},  {180, false}, {160, true}, {360, false},
                                            {320, true}, {720, false}, {320, true}, {720, false}};
  EXPECT_EQ(got, want);
}

TEST_F(WayTest, QuietWebPathTriesDirectAgainWithGrowingWaits) {
  ASSERT_EQ(nextSwitch(), std::make_pair(20, true));
  // Connected on the web path and quiet: the return try comes 10 minutes after the bring-up.
  auto connectedFor = [&](base::Duration d) {
    int waited = 0;
    // Runs d / step one-second steps, keeping the handshake fresh each second so the web path
    // counts as connected.
    for (base::Duration step = base::seconds(1); waited < d / step; ++waited) {
      t.clock->Advance(step);
      t.link->status.Handshake = t.clock->Now();
      bool switched = core->Locked([&](Core& k) {
        if (!k.changeWay(t.clock->Now())) return false;
        k.bringInLine();
        return true;
      });
      if (switched) return waited + 1;
    }
    return -1;
  };
  std::vector<int> returnWaits;
  for (int round = 0; round < 4; ++round) {
    int s = connectedFor(base::minutes(100));
    returnWaits.push_back(s);
    ASSERT_FALSE(core->web()) << "back on the direct path";
    // The direct path does not connect: 20 s later the web path is taken again.
    t.link->status.Handshake = base::Time();
    EXPECT_EQ(nextSwitch(), std::make_pair(20, true));
  }
  // The return try waits 10 minutes and doubles each round: 600, 1200, 2400, 4800 seconds.
  // backWait then holds the last wait, 80 minutes.
  EXPECT_EQ(returnWaits, (std::vector<int>{600, 1200, 2400, 4800}));
  EXPECT_EQ(core->backWait(), base::minutes(80));
}

TEST(CoreNotices, RingKeepsTheNewestFiftyAndNumbersNeverRepeat) {
  TestHost t;
  auto core = Core::New(t.Make());  // notice 1 announces learning
  core->Locked([](Core& k) {
    // Adds notices 2 to 51, fifty more after the learning notice, so the ring of fifty drops
    // notice 1.
    for (int i = 2; i <= 51; ++i) k.notify("notice " + std::to_string(i));
    return 0;
  });
  Reply all = core->Handle(Request{.Op = "notices"});
  ASSERT_EQ(all.Notices.size(), 50u);
  EXPECT_EQ(all.Notices.front(), (Notice{2, "notice 2"}));
  EXPECT_EQ(all.Notices.back(), (Notice{51, "notice 51"}));
  // After = 49 returns only the notices numbered above 49.
  Reply newer = core->Handle(Request{.Op = "notices", .After = 49});
  EXPECT_THAT(newer.Notices, ElementsAre(Notice{50, "notice 50"}, Notice{51, "notice 51"}));
  Reply none = core->Handle(Request{.Op = "notices", .After = 51});
  EXPECT_TRUE(none.OK);
  EXPECT_THAT(none.Notices, IsEmpty());
  // An empty notice list and an absent State are both left out of the encoded reply.
  EXPECT_EQ(base::json::Encode(none), R"({"ok":true})");
  // Dropping old notices does not lower seq; it stays at the newest number.
  EXPECT_EQ(core->Handle(Request{.Op = "state"}).State->Seq, 51);
}

TEST(CoreNotices, UntilWords) {
  // Now is 23:00 at a one-hour offset. A time later that day shows the clock time only, the next
  // day shows "tomorrow", and later days show the weekday name.
  base::Time now = base::Time::FromCivil(2026, 3, 10, 23, 0, 0, 0, 3600);  // a Tuesday
  struct Case {
    base::Time t;
    std::string words;
  };
  std::vector<Case> cases = {
      {base::Time::FromCivil(2026, 3, 10, 23, 45, 0, 0, 3600), "23:45"},
      {base::Time::FromCivil(2026, 3, 11, 1, 30, 0, 0, 3600), "tomorrow 01:30"},
      {base::Time::FromCivil(2026, 3, 13, 9, 5, 0, 0, 3600), "Friday 09:05"},
      {base::Time::FromCivil(2026, 3, 11, 0, 30, 0, 0, 0), "tomorrow 01:30"},  // shown in now's zone
  };
  for (const Case& c : cases) EXPECT_EQ(untilWords(now, c.t), c.words);
}

TEST(CoreHandle, SlowServerCallDoesNotBlockState) {
  TestHost t;
  t.files->Put("profile.sealed", ProfileText({"203.0.113.1:51820"}), true);
  Gate gate;
  // The hook blocks on the gate, then echoes service and path as the body, so the body shows the
  // address the request went to.
  t.asker->ask = [&](std::string_view service, std::string_view, std::string_view path, std::string_view) {
    gate.Wait();
    return std::string(R"({"ok":true,"code":200,"body":")") + std::string(service) + std::string(path) + "\"}";
  };
  auto core = Core::New(t.Make());
  core->Locked([&](Core& k) {
    k.book().vpnOn = true;
    k.bringInLine();
    return 0;
  });
  t.link->status.Handshake = t.clock->Now();
  std::optional<Asked> asked;
  // ask runs inside Locked. Handle can answer below only if ask lets go of the core while the
  // request is out.
  std::thread slow([&] { asked = core->Locked([](Core& k) { return k.ask("GET", "/usage", "", false); }); });
  // Wait until the slow thread is parked in the hook before asking for state.
  gate.AwaitWaiter();
  Reply r = core->Handle(Request{.Op = "state"});  // answers while the request is out
  EXPECT_TRUE(r.OK);
  // Connected, because the handshake was just set to the current time.
  EXPECT_TRUE(r.State->Connected);
  gate.Open();
  slow.join();
  ASSERT_TRUE(asked);
  EXPECT_TRUE(asked->OK);
  EXPECT_EQ(asked->Body, "10.8.0.1:8443/usage");
}

TEST(CoreHandle, WorkThatOutlivesCloseDoesNothingMore) {
  TestHost t;
  t.files->Put("profile.sealed", ProfileText({"203.0.113.1:51820"}), true);
  Gate gate;
  t.asker->ask = [&](std::string_view, std::string_view, std::string_view, std::string_view) {
    gate.Wait();
    return std::string(R"({"ok":true,"code":200,"body":""})");
  };
  auto core = Core::New(t.Make());
  core->Locked([&](Core& k) {
    k.book().vpnOn = true;
    k.bringInLine();
    return 0;
  });
  t.link->status.Handshake = t.clock->Now();
  int appliesBefore = t.wall->applies;
  // Starts holding a value, so the check after join proves the thread wrote an empty result.
  std::optional<Asked> asked = Asked{};
  std::thread slow([&] {
    asked = core->Locked([](Core& k) -> std::optional<Asked> {
      auto a = k.ask("GET", "/usage", "", false);
      if (a) k.changed();
      return a;
    });
  });
  gate.AwaitWaiter();
  // Close runs while the request is still out. The request then gives no result, so changed is
  // never called and no plan is laid.
  core->Close();
  gate.Open();
  slow.join();
  EXPECT_FALSE(asked) << "the request learns that the core stopped";
  EXPECT_EQ(t.wall->applies, appliesBefore) << "no plan is laid after Close";
  Reply late = core->Handle(Request{.Op = "state"});
  // After Close, every request is refused with the Stopping words.
  EXPECT_FALSE(late.OK);
  EXPECT_EQ(late.Words, Stopping);
}

TEST(CoreHandle, FailedBookSaveIsNotSuccess) {
  TestHost t;
  auto core = Core::New(t.Make());
  // Writes fail only after New, so the start itself saved normally.
  t.files->unwritable.insert("book.json");
  Reply r = core->Handle(Request{.Op = "forget", .ID = "win:nothing.exe"});
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Words, "Not saved: Windows did not keep the file.");
  // The same failure repeated is recorded once.
  EXPECT_FALSE(core->Handle(Request{.Op = "forget", .ID = "win:nothing.exe"}).OK);
  EXPECT_EQ(t.faults, std::vector<std::string>{"saving the rules: data: cannot write book.json"})
      << "the write's cause is recorded, once while it repeats";
  t.files->unwritable.clear();
  rampart::Book inMemory = core->book();
  // Once writes work again, the next change saves the whole book, including the allow entry it
  // adds.
  core->Handle(Request{.Op = "seaList", .ID = "win:system", .On = true});
  auto saved = rampart::ParseBook(t.files->Get("book.json")->bytes);
  ASSERT_TRUE(saved);
  EXPECT_THAT(saved->rules.atSea.allowApps, ElementsAre("win:system"));
}

// A change whose save fails is undone: the answer says so, and the state, the laid plan and
// book.json all hold the book as it was. Block everything is the one change kept in force.
TEST(CoreHandle, FailedSaveUndoesTheChange) {
  struct Case {
    std::string name;
    Request request;
    std::function<bool(const rampart::Book&)> changedIt;  // true for a book with the change
    // True only for block everything, which stays in force even though its save failed.
    bool keptInForce = false;
  };
  const std::string app = "win:app.exe";
  std::vector<Case> cases = {
      {"move", Request{.Op = "move", .ID = app, .Group = "games"},
       [&](const rampart::Book& b) { return b.rules.apps.at(app).group == "games"; }},
      {"program", Request{.Op = "program", .ID = app, .Allow = "no"},
       [&](const rampart::Book& b) { return b.rules.apps.at(app).wifi.has_value(); }},
      {"firewall off", Request{.Op = "firewall", .On = false}, [](const rampart::Book& b) { return b.off; }},
      {"VPN on", Request{.Op = "vpn", .On = true}, [](const rampart::Book& b) { return b.vpnOn; }},
      {"local network", Request{.Op = "localNet", .On = true}, [](const rampart::Book& b) { return b.localNet; }},
      {"block everything", Request{.Op = "blockAll", .On = true}, [](const rampart::Book& b) { return b.blockAll; },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost t;
    rampart::Book start = rampart::NewBook();
    ASSERT_TRUE(start.Add(app, "app.exe", "\\device\\harddiskvolume3\\games\\steam\\app.exe", "other"));
    ASSERT_TRUE(start.Add("win:system", "system", "system", "system"));
    t.files->Put("book.json", start.JSON());
    t.files->Put("profile.sealed", ProfileText({"203.0.113.1:51820"}, R"("member":true)"), true);
    auto core = Core::New(t.Make());
    // Snapshot of the file before the failing request, for comparing the file and the book in
    // memory afterwards.
    const std::string before = t.files->Get("book.json")->bytes;
    const int64_t notices = core->seq();
    t.files->unwritable.insert("book.json");

    Reply r = core->Handle(c.request);
    EXPECT_FALSE(r.OK);
    EXPECT_EQ(r.Words, NotKept);
    EXPECT_EQ(t.files->Get("book.json")->bytes, before);
    EXPECT_EQ(c.changedIt(core->book()), c.keptInForce) << "the change in memory";
    EXPECT_EQ(core->seq(), notices) << "no notice for a change that did not happen";
    // The plan is worked out again from the book in memory with the current time and env; what was
    // laid must match it.
    std::vector<rampart::Filter> want =
        core->Locked([&](Core& k) { return rampart::Plan(k.book(), t.clock->Now(), k.env()); });
    EXPECT_EQ(t.wall->laid, want) << "the plan laid is the book's";
    if (!c.keptInForce) {
      EXPECT_EQ(core->book().JSON(), before);
      EXPECT_FALSE(r.State->BlockAll);
    }

    t.files->unwritable.clear();
    // The same request succeeds once writes work, and the saved book then holds the change.
    Reply again = core->Handle(c.request);
    EXPECT_TRUE(again.OK) << again.Words;
    EXPECT_TRUE(c.changedIt(*rampart::ParseBook(t.files->Get("book.json")->bytes)));
  }
}

TEST(CoreClose, TakesTheTunnelDownAndStopsTheRelay) {
  TestHost t;
  t.files->Put("profile.sealed", ProfileText({"203.0.113.1:51820"}, R"("webPort":443)"), true);
  Host h = t.Make();
  h.Web = [j = t.journal](std::string_view server) -> base::Result<std::string> {
    j->Add("Web " + std::string(server));
    return std::string("127.0.0.1:40000");
  };
  auto core = Core::New(std::move(h));
  core->Locked([](Core& k) {
    k.book().vpnOn = true;
    k.bringInLine();
    return 0;
  });
  t.journal->Take();
  // Close takes the tunnel down and then stops the relay with an empty server. A second Close adds
  // no calls.
  core->Close();
  core->Close();
  EXPECT_EQ(t.journal->Take(), (std::vector<std::string>{"Down", "Web "}));
}

}  // namespace core_test
}  // namespace windows::core
