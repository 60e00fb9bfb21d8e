#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/json.h"
#include "engine/mobile/verify.h"
#include "windows/core/core.h"
#include "windows/core/testing/test_host.h"

namespace windows::core {
namespace fleet_test {

using windows::core::testing::Gate;
using windows::core::testing::ProfileText;
using windows::core::testing::TestHost;

std::string asked(bool ok, int64_t code, std::string_view body) {
  return base::json::Encode(Asked{ok, code, std::string(body)});
}

Request op(std::string name, std::string text = {}) {
  Request r;
  r.Op = std::move(name);
  r.Text = std::move(text);
  return r;
}

// The admin's signing key, and a PC enrolled with it that the tunnel connects.
struct FleetTest : ::testing::Test {
  void SetUp() override {
    pair = *base::Ed25519Generate();
    pin = base::Base64Encode(base::AsView(pair.publicKey));
    t.asker->verify = [](std::string_view k, std::string_view text, std::string_view sig) {
      return engine::mobile::VerifyText(k, text, sig);
    };
    t.clock->Set(base::Time::FromUnix(1767614400, 250000000));  // 2026-01-05T12:00:00.25Z
  }
  std::string sign(std::string_view text) {
    return base::Base64Encode(base::AsView(*base::Ed25519Sign(pair.privateKey, text)));
  }
  std::unique_ptr<Core> enrolled(std::string_view flags, bool withPin = true) {
    t.files->Put("profile.sealed", ProfileText({"203.0.113.1:51820"}, flags), true);
    if (withPin) {
      rampart::Book b = rampart::NewBook();
      b.fleetPin = pin;
      t.files->Put("book.json", b.JSON());
    }
    auto c = Core::New(t.Make());
    connect();
    return c;
  }
  void connect() {
    t.link->up = true;
    t.link->status.Handshake = t.clock->Now();
  }
  // Answers by path; every request is noted as "METHOD path body".
  void serve(std::map<std::string, std::string> answers) {
    t.asker->ask = [this, answers](std::string_view, std::string_view m, std::string_view p, std::string_view b) {
      sent.push_back(std::string(m) + " " + std::string(p) + " " + std::string(b));
      auto it = answers.find(std::string(p));
      return it == answers.end() ? asked(false, 0, "") : it->second;
    };
  }
  TestHost t;
  base::Ed25519KeyPair pair;
  std::string pin;
  std::vector<std::string> sent;
};

TEST_F(FleetTest, ReportBodyHasSortedKeysTrimmedTimeAndNullForNoNewPrograms) {
  auto core = enrolled(R"("name":"pc1")");
  serve({{"/report", asked(true, 200, "{}")}});
  core->book().vpnOn = true;
  core->Locked([](Core& c) { return c.sync(false); });
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0], R"(POST /report {"atSea":false,"newApps":null,"personal":false,"profile":0,"protection":true,)"
                     R"("time":"2026-01-05T12:00:00.25Z","version":"1.6.5","vpn":true})");
  core->book().fleetNew = base::List<std::string>{"win:a.exe"};
  sent.clear();
  core->Locked([](Core& c) { return c.sync(false); });
  EXPECT_THAT(sent[0], ::testing::HasSubstr(R"("newApps":["win:a.exe"])"));
}

TEST_F(FleetTest, MemberSendsOnlyTimeAndVersionButKeepsDataPlan) {
  auto core = enrolled(R"("name":"m","member":true)");
  std::string plan = R"({"devices":[{"used":1,"limit":10}],"resets":1})";
  serve({{"/report", asked(true, 200, R"({"profile":9})")}, {"/usage", asked(true, 200, plan)}});
  EXPECT_EQ(core->Locked([](Core& c) { return c.sync(false); }), "");
  EXPECT_EQ(sent[0], R"(POST /report {"time":"2026-01-05T12:00:00.25Z","version":"1.6.5"})");
  EXPECT_EQ(sent.size(), 2u) << "no rules are asked for";
  EXPECT_EQ(core->book().fleetSync, t.clock->Now());
}

TEST_F(FleetTest, SyncOutcomes) {
  std::string answer = R"({"app":"win:game.exe","allow":true,"device":"pc1"})";
  struct Case {
    const char* name;
    std::string report;   // the answer to /report
    std::string profile;  // the answer to /profile; empty for none
    bool withPin;
    std::string words;
    bool ok;
  };
  std::string rules = R"({"version":3,"rules":{}})";
  auto signedRules = [&](std::string sig) {
    return asked(true, 200, base::json::Encode(base::json::Value{{"Profile", rules}, {"Signature", sig}}));
  };
  std::vector<Case> cases = {
      {"removed", asked(false, 403, ""), "", true, "This PC was removed by the admin.", false},
      {"unreachable", asked(false, 0, ""), "", true, "Cannot reach the server. Nothing was changed.", false},
      {"nothing new", asked(true, 200, R"({"profile":0})"), "", true, "Up to date with the admin.", true},
      {"unsigned rules", asked(true, 200, R"({"profile":3})"), signedRules(""), true, std::string(RulesUnsigned),
       false},
      {"rules signed by another", asked(true, 200, R"({"profile":3})"), signedRules(std::string(88, 'A')), true,
       std::string(RulesUnsigned), false},
      {"no admin key", asked(true, 200, R"({"profile":3})"), signedRules("x"), false, std::string(NoAdminKey), false},
      {"rules fetch fails", asked(true, 200, R"({"profile":3})"), asked(false, 0, ""), true, std::string(CannotReach),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost fresh;
    std::swap(t, fresh);
    SetUp();
    auto core = enrolled(R"("name":"pc1")", c.withPin);
    std::map<std::string, std::string> answers{{"/report", c.report}};
    if (!c.profile.empty()) answers["/profile"] = c.profile;
    serve(answers);
    std::string before = core->book().JSON();
    Reply r = core->Handle(op("sync"));
    EXPECT_EQ(r.Words, c.words);
    EXPECT_EQ(r.OK, c.ok);
    EXPECT_EQ(core->book().fleetProfile, 0);
  }
}

// A signed set stays valid for ever, so anyone answering inside the tunnel could send an
// older one again under a report that claims newer rules.
TEST_F(FleetTest, ASignedSetNoNewerThanTheOneInUseIsRefused) {
  auto signedRules = [&](int version) {
    std::string rules = R"({"version":)" + std::to_string(version) + R"(,"rules":{"version":1,"newAppAllowed":)" +
                        (version == 5 ? "true" : "false") + "}}";
    return asked(true, 200, base::json::Encode(base::json::Value{{"Profile", rules}, {"Signature", sign(rules)}}));
  };
  struct Case {
    int sent;  // the version of the signed set sent after a report claiming version 9
    std::string words;
    bool ok;
    int64_t inUse;
  };
  std::vector<Case> cases = {
      {4, std::string(RulesNotNewer), false, 5},
      {5, std::string(RulesNotNewer), false, 5},
      {6, "New rules from the admin are in use.", true, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    TestHost fresh;
    std::swap(t, fresh);
    SetUp();
    sent.clear();
    auto core = enrolled(R"("name":"pc1")");
    serve({{"/report", asked(true, 200, R"({"profile":5})")}, {"/profile", signedRules(5)}});
    ASSERT_EQ(core->Handle(op("sync")).Words, "New rules from the admin are in use.");
    ASSERT_TRUE(core->book().rules.newAppAllowed);

    connect();  // the change step took the tunnel down, as the VPN switch is off
    serve({{"/report", asked(true, 200, R"({"profile":9})")}, {"/profile", signedRules(c.sent)}});
    Reply r = core->Handle(op("sync"));
    EXPECT_EQ(r.Words, c.words);
    EXPECT_EQ(r.OK, c.ok);
    EXPECT_EQ(core->book().fleetProfile, c.inUse);
    EXPECT_EQ(core->book().rules.newAppAllowed, !c.ok) << "refused rules leave the ones in use";
  }
}

TEST_F(FleetTest, SignedAnswersAreTakenAndForgedOnesSkipped) {
  auto core = enrolled(R"("name":"pc1")");
  rampart::Book& b = core->book();
  ASSERT_TRUE(b.Add("win:game.exe", "game.exe", "c:\\games\\game.exe", "games").has_value());
  std::string good = R"({"app":"win:game.exe","device":"pc1","allow":true,"hours":2})";
  base::json::Value report = {{"profile", 0},
                              {"answers",
                               {{{"answer", good}, {"signature", sign("tampered")}, {"label", "Game"}},
                                {{"answer", good}, {"signature", sign(good)}, {"label", "Game"}}}}};
  serve({{"/report", asked(true, 200, report.dump())}});
  Reply r = core->Handle(op("sync"));
  EXPECT_TRUE(r.OK);
  EXPECT_NE(r.Words, "Up to date with the admin.") << r.Words;
}

TEST_F(FleetTest, OnlyReportedProgramsLeaveTheNewList) {
  auto core = enrolled(R"("name":"pc1")");
  core->book().fleetNew = base::List<std::string>{"win:a.exe"};
  t.asker->ask = [&](std::string_view, std::string_view, std::string_view p, std::string_view) {
    if (p == "/report") core->book().fleetNew.push_back("win:b.exe");  // met while the report travels
    return asked(p == "/report", 200, "{}");
  };
  core->Locked([](Core& c) { return c.sync(false); });
  EXPECT_THAT(core->book().fleetNew, ::testing::ElementsAre("win:b.exe"));
  EXPECT_EQ(core->book().fleetSync, t.clock->Now());
}

TEST_F(FleetTest, PeriodicSyncNeedsTheTunnelAndRunsEveryQuarterHour) {
  auto core = enrolled(R"("name":"pc1")");
  t.link->status.Handshake = {};
  EXPECT_EQ(core->Locked([](Core& c) { return c.sync(false); }), CannotReach);
  connect();
  serve({{"/report", asked(true, 200, "{}")}});
  core->Tick();
  size_t reports = sent.size();
  EXPECT_GE(reports, 1u);
  t.clock->Advance(base::minutes(10));
  connect();
  core->Tick();
  EXPECT_EQ(sent.size(), reports);
  t.clock->Advance(base::minutes(6));
  connect();
  core->Tick();
  EXPECT_GT(sent.size(), reports);
}

TEST_F(FleetTest, LeaveDuringAReleasedAskEndsTheSyncWithoutTouchingTheBook) {
  auto core = enrolled(R"("name":"pc1","admin":true)");
  Gate gate;
  t.asker->ask = [&](std::string_view, std::string_view, std::string_view, std::string_view) {
    gate.Wait();
    return asked(true, 200, R"({"profile":5})");
  };
  std::string words;
  std::thread syncing([&] { words = core->Handle(op("sync")).Words; });
  gate.AwaitWaiter();
  EXPECT_TRUE(core->Handle(op("leave")).OK);
  gate.Open();
  syncing.join();
  EXPECT_EQ(words, "Add this PC first.");
  EXPECT_TRUE(core->book().fleetSync.IsZero());
  EXPECT_FALSE(t.files->Get("profile.sealed").has_value());
}

TEST_F(FleetTest, EnrolKeepsTheDeviceKeyForTheSameInviteAndTakesThePin) {
  auto core = Core::New(t.Make());
  int made = 0;
  std::vector<std::string> keys;
  t.asker->newKey = [&]() -> base::Result<std::string> { return "key" + std::to_string(++made); };
  bool fail = true;
  std::string name;
  t.asker->enrol = [&](std::string_view, std::string_view key, std::string_view n) -> base::Result<Enrolment> {
    keys.emplace_back(key);
    name = n;
    if (fail) return base::Fail("The invite could not be used.");
    return Enrolment{ProfileText({"203.0.113.1:51820"}, R"("name":"pc1")"), [](bool) {}};
  };
  std::string raw(base::AsView(pair.publicKey));
  std::string link = "corvane://enrol#abc." + base::Base64UrlEncode(raw);
  while (!link.empty() && link.back() == '=') link.pop_back();
  Request r = op("enrol", link);
  r.Name = std::string(45, 'n');
  EXPECT_EQ(core->Handle(r).Words, "The invite could not be used.");
  EXPECT_EQ(core->Handle(r).Words, "The invite could not be used.");
  Request other = op("enrol", "corvane://enrol#other");
  other.Name = "pc";
  core->Handle(other);
  EXPECT_EQ(keys, (std::vector<std::string>{"key1", "key1", "key2"}));
  EXPECT_EQ(name, "pc");
  fail = false;
  Reply done = core->Handle(r);
  EXPECT_TRUE(done.OK) << done.Words;
  EXPECT_EQ(done.Words, "This PC is added as pc1. Turn the VPN on when you want to use it.");
  EXPECT_EQ(core->book().fleetPin, pin);
  EXPECT_FALSE(core->book().vpnOn);
  EXPECT_TRUE(t.files->Get("profile.sealed").has_value());
  EXPECT_FALSE(t.files->Get("pending.sealed").has_value());
  EXPECT_EQ(core->Handle(r).Words, "This PC is already added. Remove its profile first.");
}

TEST_F(FleetTest, EnrolSendsTheNameCutTo40Bytes) {
  auto core = Core::New(t.Make());
  t.asker->newKey = []() -> base::Result<std::string> { return "k"; };
  std::string name;
  t.asker->enrol = [&](std::string_view, std::string_view, std::string_view n) -> base::Result<Enrolment> {
    name = n;
    return base::Fail("no");
  };
  Request r = op("enrol", "corvane://enrol#abc.short");
  r.Name = std::string(41, 'n');
  core->Handle(r);
  EXPECT_EQ(name, std::string(40, 'n'));
}

TEST_F(FleetTest, AStoredProfileIsNotReplacedByOneThatDoesNotRead) {
  auto core = enrolled(R"("name":"pc1")");
  std::string before = t.files->Get("profile.sealed")->bytes;
  EXPECT_FALSE(core->useProfile(R"({"name":"broken"})", false));
  EXPECT_EQ(t.files->Get("profile.sealed")->bytes, before);
  EXPECT_EQ(core->profile()->Name, "pc1");
}

TEST_F(FleetTest, KeyRotationAcrossTicks) {
  std::string psk = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  std::string next = "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB=";
  auto core = enrolled(R"("name":"pc1","presharedKey":")" + psk + R"(","rotated":)" +
                       std::to_string(t.clock->Now().Unix() - 31 * 86400));
  serve({{"/rotate", asked(true, 200, R"({"presharedKey":")" + next + R"("})")},
         {"/rotate/done", asked(true, 200, "{}")},
         {"/report", asked(false, 0, "")}});
  core->book().vpnOn = true;
  core->Tick();
  EXPECT_THAT(sent, ::testing::Contains("POST /rotate "));
  EXPECT_THAT(sent, ::testing::Contains("POST /rotate/done "));
  EXPECT_EQ(core->profile()->PresharedKey, next);
  EXPECT_THAT(t.files->Get("profile.sealed")->bytes, ::testing::HasSubstr(psk)) << "the old key is kept";

  // The new key does not connect: after 30 s of a bring-up attempt the old one is tried again.
  t.link->status.Handshake = {};
  for (int i = 0; i < 4 && core->profile()->PresharedKey != psk; ++i) {
    t.clock->Advance(base::seconds(31));
    core->Tick();
  }
  EXPECT_EQ(core->profile()->PresharedKey, psk);

  // Connected again with the old key: the new one waits, and is not asked for again within
  // 6 hours of the last try.
  connect();
  sent.clear();
  core->Tick();
  EXPECT_THAT(t.files->Get("profile.sealed")->bytes, ::testing::HasSubstr(R"("otherIsNew":true)"));
  EXPECT_THAT(sent, ::testing::Not(::testing::Contains("POST /rotate ")));

  // Once swapped in and connected, the previous key is forgotten.
  t.clock->Advance(base::hours(6));
  connect();
  core->Tick();
  EXPECT_EQ(core->profile()->PresharedKey, next);
  connect();
  core->Tick();
  EXPECT_THAT(t.files->Get("profile.sealed")->bytes, ::testing::Not(::testing::HasSubstr(psk)));
}

TEST_F(FleetTest, OrderAndUnblock) {
  auto core = enrolled(R"("name":"pc1")");
  core->book().dataPlan = R"({"devices":[{"used":1,"limit":10,"order":"half"}],"resets":1})";
  Reply bad = core->Handle(op("order", "fast"));
  EXPECT_EQ(bad.Words, "Choose Slow ahead, Half ahead or Full ahead.");
  serve({{"/request", asked(false, 409, R"({"Error":"Already asked."})")}});
  Request ask = op("ask");
  ask.ID = "win:game.exe";
  EXPECT_EQ(core->Handle(ask).Words, "Already asked.");
  EXPECT_EQ(sent.back(), R"(POST /request {"App":"win:game.exe","Label":"game.exe"})");
  serve({{"/request", asked(true, 200, "{}")}});
  EXPECT_EQ(core->Handle(ask).Words, "The admin was asked to unblock game.exe.");
}

}  // namespace fleet_test
}  // namespace windows::core
