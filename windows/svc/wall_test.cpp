#include "windows/svc/wall.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/model/filtering.h"
#include "platform/model/state_file.h"
#include "platform/test_pc.h"
#include "windows/rampart/filter_plan.h"
#include "windows/svc/wall_rules.h"

namespace windows::svc {
namespace wall_test {

using platform::Guid;
using platform::model::Connection;
using rampart::Filter;

const std::string kVol = R"(\device\harddiskvolume3)";
const std::string kApp = kVol + R"(\program files\x\x.exe)";
const std::string kSvchost = kVol + R"(\windows\system32\svchost.exe)";

// The engine calls a wall makes, in order, failures it is told to meet, and what to do
// before each call.
struct Calls {
  std::vector<std::string> log;
  std::function<bool(const std::string& call)> fail = [](const std::string&) { return false; };
  std::function<void()> before = [] {};

  void note(std::string call) {
    before();
    log.push_back(std::move(call));
  }
  base::Result<> check(std::string call) {
    note(call);
    if (fail(call)) return base::Fail("refused");
    return {};
  }
};

class CountedSession final : public platform::FilterSession {
 public:
  CountedSession(std::unique_ptr<platform::FilterSession> s, Calls& calls, std::string who)
      : s_(std::move(s)), calls_(calls), who_(std::move(who)) {}
  base::Result<> AddProvider(const platform::ProviderSpec& p) override {
    return pass("add provider " + p.name, [&] { return s_->AddProvider(p); });
  }
  base::Result<> DeleteProvider(const Guid& id) override {
    return pass("delete provider", [&] { return s_->DeleteProvider(id); });
  }
  base::Result<> AddSublayer(const platform::SublayerSpec& l) override {
    return pass("add sublayer " + l.name, [&] { return s_->AddSublayer(l); });
  }
  base::Result<std::vector<Guid>> SublayersOf(const Guid& provider) override {
    calls_.note(who_ + ": sublayers");
    return s_->SublayersOf(provider);
  }
  base::Result<> DeleteSublayer(const Guid& id) override {
    return pass("delete sublayer", [&] { return s_->DeleteSublayer(id); });
  }
  base::Result<uint64_t> AddRule(const platform::RuleSpec& r) override {
    if (auto c = calls_.check(who_ + ": add " + r.name + (r.layer == platform::ConnectLayer::V6 ? " v6" : " v4")); !c) {
      return base::Fail(c.error());
    }
    return s_->AddRule(r);
  }
  base::Result<platform::LaidRule> FindRule(const Guid& id) override {
    calls_.note(who_ + ": find");
    return s_->FindRule(id);
  }
  base::Result<> BeginTransaction() override {
    return pass("begin", [&] { return s_->BeginTransaction(); });
  }
  base::Result<> CommitTransaction() override {
    return pass("commit", [&] { return s_->CommitTransaction(); });
  }
  base::Result<> AbortTransaction() override {
    return pass("abort", [&] { return s_->AbortTransaction(); });
  }
  base::Result<> DeleteRule(const Guid& id) override {
    return pass("delete " + id.ToString(), [&] { return s_->DeleteRule(id); });
  }
  base::Result<std::vector<platform::DropEvent>> DropEvents() override {
    calls_.note(who_ + ": drops");
    return s_->DropEvents();
  }
  void Close() override { s_->Close(); }

 private:
  base::Result<> pass(std::string call, const std::function<base::Result<>()>& f) {
    if (auto r = calls_.check(who_ + ": " + call); !r) return r;
    return f();
  }
  std::unique_ptr<platform::FilterSession> s_;
  Calls& calls_;
  std::string who_;
};

class CountedEngine final : public platform::FilteringEngine {
 public:
  CountedEngine(platform::model::ModelFilteringEngine& e, Calls& calls) : e_(e), calls_(calls) {}
  base::Result<std::unique_ptr<platform::FilterSession>> Open(std::string_view name, std::string_view description,
                                                              bool dynamic) override {
    if (auto r = calls_.check("open " + std::string(name)); !r) return base::Fail(r.error());
    auto s = e_.Open(name, description, dynamic);
    if (!s) return s;
    return std::unique_ptr<platform::FilterSession>(
        std::make_unique<CountedSession>(std::move(*s), calls_, std::string(name)));
  }
  base::Result<uint64_t> RuleNumber(const Guid& id) override {
    calls_.note("number");
    return e_.RuleNumber(id);
  }

 private:
  platform::model::ModelFilteringEngine& e_;
  Calls& calls_;
};

// A stand-in PC with its filtering engine; walls opened over it count their calls.
struct Pc {
  platform::testing::TestPc pc;
  base::FakeClock clock;
  platform::model::ModelFilteringEngine engine{pc.Pc(), clock};
  Calls calls;
  uint64_t luid = 0;

  std::unique_ptr<Wall> open() {
    auto w = OpenWall(
        std::make_shared<CountedEngine>(engine, calls), [this] { return luid; }, clock);
    EXPECT_TRUE(w) << (w ? "" : w.error().What());
    return w ? std::move(*w) : nullptr;
  }
  std::vector<std::string> ruleNames() {
    std::vector<std::string> out;
    auto st = engine.State();
    for (const auto& r : st->rules) {
      out.push_back(r.name + (r.layer == "connect-v6" ? " v6" : " v4") + (r.bootTime ? " boot" : ""));
    }
    std::ranges::sort(out);
    return out;
  }
  std::vector<std::string> ruleIds() {
    std::vector<std::string> out;
    auto st = engine.State();
    for (const auto& r : st->rules) out.push_back(r.id);
    std::ranges::sort(out);
    return out;
  }
  platform::model::Verdict classify(std::string app, std::string_view remote, uint8_t proto = 6, uint64_t on = 0,
                                    std::optional<std::string_view> local = std::nullopt) {
    Connection c;
    c.app = std::move(app);
    c.remote = *platform::ParseAddrPort(remote);
    c.protocol = proto;
    c.luid = on;
    if (local) c.local = platform::ParseAddress(*local);
    return *engine.Classify(c);
  }
};

Filter filter(std::string key, bool permit, int weight, std::string app = "", std::string note = "") {
  Filter f;
  f.Key = std::move(key);
  f.Kill = f.Key.starts_with("k:");
  f.Hold = f.Key.starts_with("h:");
  f.Permit = permit;
  f.Weight = weight;
  f.App = std::move(app);
  f.Note = permit ? "" : (note.empty() ? "rule" : note);
  return f;
}

// A rule as one line: name, layer, sublayer, weight, action, then its conditions.
std::string line(const platform::RuleSpec& r) {
  std::string s = r.name + (r.layer == platform::ConnectLayer::V6 ? " v6" : " v4");
  s += r.sublayer == RulesSublayer().id ? " rules" : r.sublayer == KillSublayer().id ? " kill" : " standing";
  s += r.provider == StandingProvider().id ? "/standing" : "";
  s += " " + std::to_string(r.weight) + (r.action == platform::RuleAction::Permit ? " permit" : " block");
  if (r.persistent) s += " persistent";
  if (r.bootTime) s += " boot-time";
  for (const auto& m : r.matches) {
    switch (m.field) {
      case platform::MatchField::App: s += " app=" + m.app; break;
      case platform::MatchField::Flags: s += " loopback"; break;
      case platform::MatchField::Protocol: s += " proto=" + std::to_string(m.protocol); break;
      case platform::MatchField::RemotePort: s += " port=" + std::to_string(m.port); break;
      case platform::MatchField::RemoteAddress:
        s += " remote=" + m.range.address.ToString() + "/" + std::to_string(m.range.bits);
        break;
      case platform::MatchField::LocalAddress:
        s += " local=" + m.range.address.ToString() + "/" + std::to_string(m.range.bits);
        break;
      case platform::MatchField::LocalInterface: s += " if=" + std::to_string(m.luid); break;
    }
  }
  return s;
}

TEST(WallRules, EachFilterBecomesItsRules) {
  auto with = [](Filter f, const std::function<void(Filter&)>& set) {
    set(f);
    return f;
  };
  struct Case {
    const char* what;
    Filter f;
    uint64_t luid;
    std::string spelt;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"no prefix: both layers",
       filter("p:stop", false, 1),
       0,
       "",
       {"Corvane p:stop v4 rules 1 block", "Corvane p:stop v6 rules 1 block"}},
      {"program, loopback, protocol and port",
       with(filter("p:x", true, 15, kApp), [](Filter& f) { f.Loopback = true, f.Proto = 17, f.RemotePort = 67; }),
       0,
       "",
       {"Corvane p:x v4 rules 15 permit app=" + kApp + " loopback proto=17 port=67",
        "Corvane p:x v6 rules 15 permit app=" + kApp + " loopback proto=17 port=67"}},
      {"a learned written form joins the program's",
       filter("p:allow", true, 10, kApp),
       0,
       R"(\device\harddiskvolume3\Program Files\x\X.exe)",
       {"Corvane p:allow v4 rules 10 permit app=\\device\\harddiskvolume3\\Program Files\\x\\X.exe app=" + kApp,
        "Corvane p:allow v6 rules 10 permit app=\\device\\harddiskvolume3\\Program Files\\x\\X.exe app=" + kApp}},
      {"the system in both forms",
       filter("p:net:core", true, 12, "system"),
       0,
       "",
       {"Corvane p:net:core v4 rules 12 permit app=System app=system",
        "Corvane p:net:core v6 rules 12 permit app=System app=system"}},
      {"an IPv4 remote prefix: IPv4 only",
       with(filter("k:local:0", true, 15), [](Filter& f) { f.Remote = rampart::ParsePrefix("10.0.0.0/8"); }),
       0,
       "",
       {"Corvane k:local:0 v4 kill 15 permit remote=10.0.0.0/8"}},
      {"an IPv6 local prefix decides before the remote one",
       with(filter("h:tunnel:0", true, 10),
            [](Filter& f) {
              f.Local = rampart::ParsePrefix("fd00::2/128");
              f.Remote = rampart::ParsePrefix("10.0.0.0/8");
            }),
       0,
       "",
       {"Corvane h:tunnel:0 v6 standing/standing 10 permit persistent remote=10.0.0.0/8 local=fd00::2/128",
        "Corvane h:tunnel:0 v6 standing/standing 10 permit boot-time remote=10.0.0.0/8 local=fd00::2/128"}},
      {"ICMPv6 never on IPv4",
       with(filter("p:nd-group", true, 15), [](Filter& f) { f.Proto = 58; }),
       0,
       "",
       {"Corvane p:nd-group v6 rules 15 permit proto=58"}},
      {"a tunnel filter without an adapter lays nothing",
       with(filter("k:tunnel", true, 10), [](Filter& f) { f.Tunnel = true; }),
       0,
       "",
       {}},
      {"a tunnel filter on the adapter",
       with(filter("k:tunnel", true, 10), [](Filter& f) { f.Tunnel = true; }),
       42,
       "",
       {"Corvane k:tunnel v4 kill 10 permit if=42", "Corvane k:tunnel v6 kill 10 permit if=42"}},
      {"hold wins over kill",
       with(filter("h:stop", false, 1, "", "kill"), [](Filter& f) { f.Kill = true; }),
       0,
       "",
       {"Corvane h:stop v4 standing/standing 1 block persistent",
        "Corvane h:stop v6 standing/standing 1 block persistent",
        "Corvane h:stop v4 standing/standing 1 block boot-time",
        "Corvane h:stop v6 standing/standing 1 block boot-time"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> got;
    auto rules = RulesFor(c.f, c.luid, c.spelt);
    ASSERT_TRUE(rules) << rules.error().What();
    for (const auto& r : *rules) got.push_back(line(r));
    EXPECT_EQ(got, c.want);
  }
}

TEST(WallRules, StandingRulesHaveFixedIdentifiersOthersFreshOnes) {
  EXPECT_EQ(HoldRuleId("h:stop", false).ToString(), "{CD5AB791-1AF8-946A-3E6D-A7C90DC70A1A}");
  EXPECT_EQ(HoldRuleId("h:stop", true).ToString(), "{FD3F8B11-5DBB-FAB9-06EC-C5ADF40AFDE1}");
  EXPECT_EQ(BootRuleId("h:stop", false).ToString(), "{E240DC31-3D80-7C39-4B51-3CE8B9DA595D}");
  EXPECT_EQ(BootRuleId("h:stop", true).ToString(), "{EEC695E9-8EE7-5AB4-9195-6B0CECC037DB}");
  auto hold = RulesFor(filter("h:stop", false, 1, "", "kill"), 0, "").value();
  ASSERT_EQ(hold.size(), 4u);
  EXPECT_EQ(hold[0].id, HoldRuleId("h:stop", false));
  EXPECT_EQ(hold[1].id, HoldRuleId("h:stop", true));
  EXPECT_EQ(hold[2].id, BootRuleId("h:stop", false));
  EXPECT_EQ(hold[3].id, BootRuleId("h:stop", true));
  auto a = RulesFor(filter("p:stop", false, 1), 0, "").value(), b = RulesFor(filter("p:stop", false, 1), 0, "").value();
  EXPECT_NE(a[0].id, b[0].id);
  EXPECT_NE(a[0].id, a[1].id);
}

TEST(WallRules, FixedObjects) {
  EXPECT_EQ(WorkingProvider().id.ToString(), "{6F3C2A18-9B47-4E05-A2D6-31C8B7E4D901}");
  EXPECT_EQ(RulesSublayer().id.ToString(), "{6F3C2A18-9B47-4E05-A2D6-31C8B7E4D902}");
  EXPECT_EQ(KillSublayer().id.ToString(), "{6F3C2A18-9B47-4E05-A2D6-31C8B7E4D903}");
  EXPECT_EQ(StandingProvider().id.ToString(), "{6F3C2A18-9B47-4E05-A2D6-31C8B7E4D904}");
  EXPECT_EQ(StandingSublayer().id.ToString(), "{6F3C2A18-9B47-4E05-A2D6-31C8B7E4D905}");
  Pc p;
  auto w = p.open();
  auto st = p.engine.State();
  ASSERT_EQ(st->sessions.size(), 2u);
  EXPECT_EQ(st->sessions[0].name, "Corvane");
  EXPECT_EQ(st->sessions[0].description, "Corvane firewall");
  EXPECT_TRUE(st->sessions[0].dynamic);
  EXPECT_EQ(st->sessions[1].name, "Corvane standing");
  EXPECT_EQ(st->sessions[1].description, "Corvane kill switch");
  EXPECT_FALSE(st->sessions[1].dynamic);
  ASSERT_EQ(st->providers.size(), 1u);
  EXPECT_EQ(st->providers[0].description, "Corvane firewall and VPN");
  ASSERT_EQ(st->sublayers.size(), 2u);
  EXPECT_EQ(st->sublayers[0].name, "Corvane rules");
  EXPECT_EQ(st->sublayers[0].weight, 0xE000u);
  EXPECT_EQ(st->sublayers[1].name, "Corvane kill switch");
  EXPECT_EQ(st->sublayers[1].weight, 0xE001u);
  w->Close();
  EXPECT_TRUE(p.engine.State()->providers.empty());
}

TEST(Wall, TheSamePlanTwiceMakesNoEngineCall) {
  Pc p;
  auto w = p.open();
  std::vector<Filter> plan = {filter("p:allow:x", true, 10, kApp), filter("p:stop", false, 1)};
  ASSERT_TRUE(w->Apply(plan));
  p.calls.log.clear();
  ASSERT_TRUE(w->Apply(plan));
  EXPECT_EQ(p.calls.log, std::vector<std::string>{});
}

TEST(Wall, AChangedFilterLaysItsNewRulesBeforeTheOldGo) {
  for (auto change :
       std::vector<std::function<void(Filter&)>>{[](Filter& f) { f.Weight = 2; }, [](Filter& f) { f.Note = "sea"; }}) {
    Pc p;
    auto w = p.open();
    std::vector<Filter> plan = {filter("p:stop", false, 1)};
    ASSERT_TRUE(w->Apply(plan));
    auto before = p.ruleIds();
    change(plan[0]);
    p.calls.log.clear();
    ASSERT_TRUE(w->Apply(plan));
    std::vector<std::string> order;
    for (const auto& c : p.calls.log) {
      if (c != "number") order.push_back(c.substr(0, c.find(" {")));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"Corvane: begin", "Corvane: add Corvane p:stop v4",
                                               "Corvane: add Corvane p:stop v6", "Corvane: delete", "Corvane: delete",
                                               "Corvane: commit"}));
    auto after = p.ruleIds();
    ASSERT_EQ(after.size(), 2u);
    for (const auto& id : after) EXPECT_EQ(std::ranges::count(before, id), 0) << id;
  }
}

TEST(Wall, TunnelFilterWaitsForTheAdapterAndFollowsIt) {
  Pc p;
  auto w = p.open();
  Filter t = filter("k:tunnel", true, 10);
  t.Tunnel = true;
  ASSERT_TRUE(w->Apply({t}));
  EXPECT_EQ(p.ruleNames(), std::vector<std::string>{});
  p.luid = 7;
  ASSERT_TRUE(w->Apply({t}));
  EXPECT_EQ(p.ruleNames(), (std::vector<std::string>{"Corvane k:tunnel v4", "Corvane k:tunnel v6"}));
  EXPECT_TRUE(p.classify(kApp, "8.8.8.8:53", 17, 7).permit);
  p.luid = 9;
  ASSERT_TRUE(w->Apply({t}));
  EXPECT_EQ(p.ruleNames().size(), 2u);
  EXPECT_EQ(p.classify(kApp, "8.8.8.8:53", 17, 9).rule, "Corvane k:tunnel");
  EXPECT_EQ(p.classify(kApp, "8.8.8.8:53", 17, 7).rule, "");
}

std::vector<Filter> holdPlan() {
  Filter self = filter("h:self", true, 15);
  self.Loopback = true;
  return {filter("p:stop", false, 1), self, filter("h:stop", false, 1, "", "kill")};
}

TEST(Wall, StandingKillSwitchOutlivesTheServiceAndIsReplacedNotDoubled) {
  Pc p;
  {
    auto w = p.open();
    ASSERT_TRUE(w->Apply(holdPlan()));
  }
  std::vector<std::string> standing = {"Corvane h:self v4",      "Corvane h:self v4 boot", "Corvane h:self v6",
                                       "Corvane h:self v6 boot", "Corvane h:stop v4",      "Corvane h:stop v4 boot",
                                       "Corvane h:stop v6",      "Corvane h:stop v6 boot"};
  EXPECT_EQ(p.ruleNames(), standing);
  auto ids = p.ruleIds();
  EXPECT_EQ(std::ranges::count(ids, HoldRuleId("h:stop", true).ToString()), 1);
  ASSERT_TRUE(p.engine.Restart());
  EXPECT_EQ(p.ruleNames(), standing);
  EXPECT_FALSE(p.classify(kApp, "1.1.1.1:443").permit);

  auto w = p.open();
  ASSERT_TRUE(w->Apply(holdPlan()));
  auto names = p.ruleNames();
  EXPECT_EQ(std::ranges::count(names, "Corvane h:stop v4"), 1);
  EXPECT_EQ(std::ranges::count(names, "Corvane h:stop v4 boot"), 1);
  EXPECT_EQ(names.size(), 10u);
  // A plan without Hold filters, in a later run, takes the standing kill switch away.
  w.reset();
  w = p.open();
  ASSERT_TRUE(w->Apply({filter("p:stop", false, 1)}));
  EXPECT_EQ(p.ruleNames(), (std::vector<std::string>{"Corvane p:stop v4", "Corvane p:stop v6"}));
  auto st = p.engine.State();
  EXPECT_EQ(st->providers.size(), 1u);
  EXPECT_EQ(st->sublayers.size(), 2u);
}

// What a power cut, or a kill of the service, leaves of an engine whose file lay as `image`:
// after the restart of Windows, the standing rules and whether a program outside the tunnel
// is kept in.
struct AfterPowerCut {
  std::vector<std::string> standing;
  bool blocked = false;
};

AfterPowerCut powerCut(const std::string& image) {
  platform::testing::TestPc pc;
  base::FakeClock clock;
  EXPECT_TRUE(platform::model::WriteState(pc.Pc().StatePath("filtering/engine.json"), image));
  platform::model::ModelFilteringEngine engine(pc.Pc(), clock);
  EXPECT_TRUE(engine.Restart());
  AfterPowerCut out;
  auto st = engine.State();
  for (const auto& r : st->rules) out.standing.push_back(line(*platform::model::RuleFromRecord(r)));
  std::ranges::sort(out.standing);
  Connection c;
  c.app = kApp;
  c.remote = *platform::ParseAddrPort("93.184.216.34:443");
  c.protocol = 6;
  out.blocked = !engine.Classify(c)->permit;
  return out;
}

std::vector<Filter> killSwitchPlan(std::string_view server, base::Time now) {
  auto book = rampart::NewBook();
  book.systemVolume = kVol;
  EXPECT_TRUE(book.Add("win:x.exe", "x.exe", kApp, "other"));
  book.vpnOn = true;
  rampart::PlanEnv env;
  env.Svchost = kSvchost;
  env.Server = {rampart::ParsePrefix(std::string(server)), 51820};
  env.LinkUp = true;
  env.Addresses = {*rampart::ParsePrefix("10.8.0.2/24")};
  return rampart::Plan(book, now, env);
}

TEST(Wall, AStartCutOffAtAnyStepLeavesTheStandingKillSwitchWhole) {
  struct Case {
    const char* what;
    std::string server;  // the new run's VPN server; the earlier run's is 203.0.113.7
  };
  const Case cases[] = {
      {"the same standing kill switch is left alone", "203.0.113.7"},
      {"a changed one is replaced in one go", "198.51.100.9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Pc p;
    p.luid = 0x1234;
    {
      auto w = p.open();
      ASSERT_TRUE(w->Apply(killSwitchPlan("203.0.113.7", p.clock.Now())));
    }
    const std::string file = p.pc.Pc().StatePath("filtering/engine.json");
    auto old = powerCut(*platform::model::ReadState(file));
    ASSERT_TRUE(old.blocked);
    ASSERT_GE(old.standing.size(), 4u);
    // The new run, with the disk's image taken before each of its engine calls and at its end.
    std::vector<std::string> images;
    p.calls.log.clear();
    p.calls.before = [&] { images.push_back(*platform::model::ReadState(file)); };
    {
      auto w = p.open();
      ASSERT_TRUE(w->Apply(killSwitchPlan(c.server, p.clock.Now())));
      p.calls.before = [] {};
      images.push_back(*platform::model::ReadState(file));
      auto now = powerCut(images.back());
      for (size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE("cut before call " + std::to_string(i) + (i < p.calls.log.size() ? ": " + p.calls.log[i] : ""));
        auto cut = powerCut(images[i]);
        EXPECT_TRUE(cut.blocked);
        EXPECT_TRUE(cut.standing == old.standing || cut.standing == now.standing)
            << "neither the old nor the new whole";
      }
      EXPECT_EQ(now.standing == old.standing, c.server == "203.0.113.7");
    }
    if (c.server == "203.0.113.7") {
      for (const auto& call : p.calls.log) {
        EXPECT_FALSE(call.starts_with("Corvane standing: delete") || call.starts_with("Corvane standing: add")) << call;
      }
    }
  }
}

// While Windows starts, before the engine's service lays the persistent rules, the boot-time
// form of the standing kill switch alone keeps the PC closed; it goes with the standing set.
TEST(Wall, TheStandingKillSwitchHoldsWhileWindowsStartsAndGoesWithTheStandingSet) {
  Pc p;
  auto w = p.open();
  ASSERT_TRUE(w->Apply(holdPlan()));
  w.reset();
  struct Case {
    const char* when;
    std::function<base::Result<>()> step;
  };
  const Case whiles[] = {
      {"while Windows starts", [&] { return p.engine.Boot(); }},
      {"once the engine's service runs", [&] { return p.engine.StartEngineService(); }},
  };
  for (const auto& c : whiles) {
    SCOPED_TRACE(c.when);
    ASSERT_TRUE(c.step());
    EXPECT_EQ(p.classify(kApp, "1.1.1.1:443").rule, "Corvane h:stop");
    EXPECT_FALSE(p.classify(kApp, "1.1.1.1:443").permit);
    EXPECT_TRUE(p.classify(kApp, "127.0.0.1:8080").permit);
  }
  w = p.open();
  ASSERT_TRUE(w->Apply({filter("p:stop", false, 1)}));
  w.reset();
  ASSERT_TRUE(p.engine.Boot());
  EXPECT_TRUE(p.engine.State()->rules.empty());
  EXPECT_TRUE(p.classify(kApp, "1.1.1.1:443").permit);
}

TEST(Wall, ReleaseTakesTheStandingKillSwitchAwayWithoutAService) {
  Pc p;
  {
    auto w = p.open();
    ASSERT_TRUE(w->Apply(holdPlan()));
  }
  ASSERT_TRUE(p.engine.Restart());
  ASSERT_TRUE(ReleaseHold(p.engine));
  auto st = p.engine.State();
  EXPECT_TRUE(st->rules.empty());
  EXPECT_TRUE(st->sublayers.empty());
  EXPECT_TRUE(st->providers.empty());
  EXPECT_TRUE(st->sessions.empty());
  EXPECT_TRUE(p.classify(kApp, "1.1.1.1:443").permit);
  // Nothing to take away is no failure.
  EXPECT_TRUE(ReleaseHold(p.engine));
}

// An engine that refuses the commit keeps every standing rule: the release says it failed,
// and the PC stays closed until a release goes through.
TEST(Wall, AReleaseWhoseCommitIsRefusedFailsAndLeavesTheSwitchLaid) {
  Pc p;
  {
    auto w = p.open();
    ASSERT_TRUE(w->Apply(holdPlan()));
    EXPECT_TRUE(w->Standing());
  }
  ASSERT_TRUE(p.engine.RefuseCommits(true));
  auto refused = ReleaseHold(p.engine);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().What(), "filtering: the engine refused the commit");
  EXPECT_FALSE(p.classify(kApp, "1.1.1.1:443").permit) << "the standing kill switch went";
  EXPECT_FALSE(p.engine.State()->rules.empty());
  // Removed rule by rule, a rule that will not go still fails the release.
  ASSERT_TRUE(p.engine.RefuseCommits(false));
  p.calls.fail = [](const std::string& call) {
    return call == "Corvane release: begin" || call.starts_with("Corvane release: delete");
  };
  EXPECT_FALSE(ReleaseHold(*std::make_shared<CountedEngine>(p.engine, p.calls)));
  EXPECT_FALSE(p.classify(kApp, "1.1.1.1:443").permit);
  p.calls.fail = [](const std::string&) { return false; };
  EXPECT_TRUE(ReleaseHold(p.engine));
  EXPECT_TRUE(p.classify(kApp, "1.1.1.1:443").permit);
  auto w = p.open();
  EXPECT_FALSE(w->Standing());
}

TEST(Wall, ReportsOnlyItsOwnBlocksAndLearnsWrittenForms) {
  Pc p;
  // A block laid by someone else, and a drop from before the wall opened.
  auto other = std::move(*p.engine.Open("other", "", true));
  Guid op, ol, orule;
  op.bytes[0] = 1, ol.bytes[0] = 2, orule.bytes[0] = 3;
  ASSERT_TRUE(other->AddProvider({op, "o", "", false}));
  ASSERT_TRUE(other->AddSublayer({ol, "o", op, 1, false}));
  platform::RuleSpec theirs;
  theirs.id = orule;
  theirs.name = "theirs";
  theirs.sublayer = ol;
  theirs.provider = op;
  theirs.matches = {platform::Match::ForRemotePort(25)};
  ASSERT_TRUE(other->AddRule(theirs));
  p.classify(kApp, "1.1.1.1:25");
  p.clock.Advance(base::seconds(1));

  auto w = p.open();
  const std::string capitals = R"(\device\harddiskvolume3\Program Files\X\X.exe)";
  ASSERT_TRUE(w->Apply({filter("p:allow:x", true, 10, kApp), filter("p:stop", false, 1)}));
  p.clock.Advance(base::seconds(1));
  p.classify(kApp, "1.1.1.1:25");
  EXPECT_TRUE(p.classify(kApp, "1.1.1.1:443").permit);
  p.clock.Advance(base::seconds(1));
  EXPECT_FALSE(p.classify(capitals, "[2001:db8::1]:443").permit);
  auto stops = w->Stopped();
  ASSERT_TRUE(stops);
  ASSERT_EQ(stops->size(), 1u);
  EXPECT_EQ((*stops)[0].Path, capitals);
  EXPECT_EQ((*stops)[0].Remote, "[2001:db8::1]:443");
  EXPECT_EQ((*stops)[0].Note, "rule");
  EXPECT_EQ((*stops)[0].Time, p.clock.Now());
  // Learned and laid again at once: the program's permit now matches that written form.
  EXPECT_TRUE(p.classify(capitals, "[2001:db8::1]:443").permit);
  EXPECT_TRUE(w->Stopped()->empty());
}

TEST(Wall, FailuresOfApply) {
  struct Case {
    const char* what;
    std::string failing;  // the rule add that fails
    std::string error;    // the apply's error, empty for none
    std::vector<std::string> unlaid;
    std::vector<std::string> laid;
  };
  std::vector<Filter> plan = {filter("p:self", true, 15), filter("p:allow:x", true, 10, kApp),
                              filter("p:sea:x", false, 13, kSvchost, "sea"), filter("p:stop", false, 1),
                              filter("p:last", true, 1)};
  const std::vector<Case> cases = {
      {"a block without a program ends the apply and takes its own rules back",
       "add Corvane p:stop v6",
       "p:stop: refused",
       {},
       {"p:allow:x", "p:allow:x", "p:sea:x", "p:sea:x", "p:self", "p:self"}},
      {"a permit without a program is reported and the rest laid",
       "add Corvane p:self v4",
       "p:self: refused",
       {},
       {"p:allow:x", "p:allow:x", "p:last", "p:last", "p:sea:x", "p:sea:x", "p:self", "p:stop", "p:stop"}},
      {"a program's permit is listed as unlaid",
       "add Corvane p:allow:x v4",
       "",
       {kApp},
       {"p:allow:x", "p:last", "p:last", "p:sea:x", "p:sea:x", "p:self", "p:self", "p:stop", "p:stop"}},
      {"a program's block goes unreported",
       "add Corvane p:sea:x v6",
       "",
       {},
       {"p:allow:x", "p:allow:x", "p:last", "p:last", "p:sea:x", "p:self", "p:self", "p:stop", "p:stop"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Pc p;
    auto w = p.open();
    p.calls.fail = [&](const std::string& call) { return call == "Corvane: " + c.failing; };
    auto r = w->Apply(plan);
    EXPECT_EQ(r ? "" : r.error().What(), c.error);
    EXPECT_EQ(w->Unlaid(), c.unlaid);
    std::vector<std::string> laid;
    for (const auto& n : p.ruleNames()) laid.push_back(n.substr(8, n.size() - 11));
    EXPECT_EQ(laid, c.laid);
    // The filter that failed whole is tried again; one laid in part is not.
    p.calls.fail = [](const std::string&) { return false; };
    EXPECT_TRUE(w->Apply(plan));
  }
}

TEST(Wall, AfterTheEngineServiceRestartsTheWholePlanIsLaidAgain) {
  struct Case {
    const char* what;
    bool changeWhileStopped;  // else only the drop events meet the lost connection
  };
  const Case cases[] = {
      {"a change while the service is stopped fails, and the plan before it is laid whole later", true},
      {"a restart met only by the drop events", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Pc p;
    auto w = p.open();
    const std::vector<Filter> plan = {filter("p:allow:x", true, 10, kApp), filter("p:stop", false, 1)};
    ASSERT_TRUE(w->Apply(plan));
    ASSERT_TRUE(p.engine.StopEngineService());
    if (c.changeWhileStopped) {
      auto changed = plan;
      changed[0].Weight = 11;
      auto down = w->Apply(changed);
      ASSERT_FALSE(down);
      EXPECT_EQ(down.error().What(), "filtering: the filtering service is not running");
      EXPECT_TRUE(p.classify(kApp, "93.184.216.34:443").permit) << "nothing of the wall is left while it is stopped";
    }
    ASSERT_TRUE(p.engine.StartEngineService());
    if (!c.changeWhileStopped) {
      auto stops = w->Stopped();
      ASSERT_FALSE(stops);
      EXPECT_TRUE(stops.error().IsClosed());
    }
    auto up = w->Apply(plan);
    ASSERT_TRUE(up) << up.error().What();
    EXPECT_EQ(p.ruleNames(), (std::vector<std::string>{"Corvane p:allow:x v4", "Corvane p:allow:x v6",
                                                       "Corvane p:stop v4", "Corvane p:stop v6"}));
    EXPECT_EQ(p.engine.State()->sessions.size(), 2u);
    // The block rule's note is filed again, so what it stops is reported.
    p.clock.Advance(base::seconds(1));
    EXPECT_FALSE(p.classify(kVol + R"(\y.exe)", "93.184.216.34:443").permit);
    auto stops = w->Stopped();
    ASSERT_TRUE(stops) << stops.error().What();
    ASSERT_EQ(stops->size(), 1u);
    EXPECT_EQ(stops->back().Note, "rule");
  }
}

TEST(Wall, OpeningErrors) {
  struct Case {
    std::string failing;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"open Corvane", "refused"},
      {"Corvane: add provider Corvane", "provider: refused"},
      {"Corvane: add sublayer Corvane rules", "layer: refused"},
      {"Corvane: add sublayer Corvane kill switch", "layer: refused"},
      {"open Corvane standing", "refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    Pc p;
    p.calls.fail = [&](const std::string& call) { return call == c.failing; };
    auto w = OpenWall(
        std::make_shared<CountedEngine>(p.engine, p.calls), [] { return uint64_t{0}; }, p.clock);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().What(), c.error);
    // Nothing of the failed opening stays behind.
    auto st = p.engine.State();
    EXPECT_TRUE(st->sessions.empty());
    EXPECT_TRUE(st->providers.empty());
  }
  // A second wall on the same engine finds the working provider taken.
  Pc p;
  auto first = p.open();
  auto second = OpenWall(
      std::make_shared<CountedEngine>(p.engine, p.calls), [] { return uint64_t{0}; }, p.clock);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().What(),
            "provider: filtering: provider {6F3C2A18-9B47-4E05-A2D6-31C8B7E4D901} already exists");
}

TEST(Wall, KillSwitchPlanEndToEnd) {
  Pc p;
  p.luid = 0x1234;
  auto w = p.open();
  ASSERT_TRUE(w->Apply(killSwitchPlan("203.0.113.7", p.clock.Now())));
  struct Case {
    const char* what;
    std::string app;
    std::string remote;
    uint8_t proto;
    uint64_t on;
    std::optional<std::string_view> local;
    bool permit;
    std::string rule;
  };
  const std::vector<Case> cases = {
      {"outside the tunnel", kApp, "93.184.216.34:443", 6, 0, std::nullopt, false, "Corvane h:stop"},
      {"through the tunnel", kApp, "93.184.216.34:443", 6, 0x1234, "10.8.0.2", true, "Corvane h:tunnel:0"},
      {"to the VPN server", kApp, "203.0.113.7:51820", 17, 0, std::nullopt, true, "Corvane h:server"},
      {"an unknown program inside the tunnel", kVol + R"(\y.exe)", "93.184.216.34:443", 6, 0x1234, "10.8.0.2", false,
       "Corvane p:stop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto v = p.classify(c.app, c.remote, c.proto, c.on, c.local);
    EXPECT_EQ(v.permit, c.permit);
    EXPECT_EQ(v.rule, c.rule);
  }
  p.clock.Advance(base::seconds(1));
  p.classify(kApp, "93.184.216.34:443");
  auto stops = w->Stopped();
  ASSERT_TRUE(stops);
  ASSERT_FALSE(stops->empty());
  EXPECT_EQ(stops->back().Note, "kill");
}

}  // namespace wall_test
}  // namespace windows::svc
