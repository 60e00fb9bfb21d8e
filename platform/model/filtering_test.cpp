#include "platform/model/filtering.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/posix/test_pc.h"

namespace platform::model {
namespace {

Guid guid(uint8_t n) {
  Guid g;
  g.bytes[0] = n;
  return g;
}

const Guid kProvider = guid(1), kLow = guid(2), kHigh = guid(3);

Match app(std::string text) { return Match::ForApp(std::move(text)); }
Match proto(uint8_t p) { return Match::ForProtocol(p); }
Match port(uint16_t p) { return Match::ForRemotePort(p); }
Match remote(std::string_view prefix) { return Match::ForRemote(*ParsePrefix(prefix)); }
Match local(std::string_view prefix) { return Match::ForLocal(*ParsePrefix(prefix)); }
Match iface(uint64_t luid) { return Match::ForInterface(luid); }
Match loopbackOnly() { return Match::ForFlags(kLoopbackFlag); }

RuleSpec rule(uint8_t id, std::string name, Guid sublayer, uint64_t weight, RuleAction action,
              std::vector<Match> matches = {}, ConnectLayer layer = ConnectLayer::V4) {
  RuleSpec r;
  r.id = guid(id);
  r.name = std::move(name);
  r.layer = layer;
  r.sublayer = sublayer;
  r.provider = kProvider;
  r.weight = weight;
  r.matches = std::move(matches);
  r.action = action;
  return r;
}

Connection to(std::string_view remoteAddr, std::string app = "\\device\\harddiskvolume3\\a.exe", uint8_t protocol = 6,
              uint64_t luid = 0, std::optional<std::string_view> localAddr = std::nullopt) {
  Connection c;
  c.app = std::move(app);
  c.remote = *ParseAddrPort(remoteAddr);
  c.protocol = protocol;
  c.luid = luid;
  if (localAddr) c.local = ParseAddress(*localAddr);
  return c;
}

// A PC with one dynamic session holding a provider and two sublayers of weights 1 and 2.
struct Laid {
  posix::TestPc pc;
  base::FakeClock clock;
  ModelFilteringEngine engine{pc.Pc(), clock};
  std::unique_ptr<FilterSession> s;

  Laid() {
    s = std::move(*engine.Open("t", "test", true));
    EXPECT_TRUE(s->AddProvider({kProvider, "p", "", false}));
    EXPECT_TRUE(s->AddSublayer({kLow, "low", kProvider, 1, false}));
    EXPECT_TRUE(s->AddSublayer({kHigh, "high", kProvider, 2, false}));
  }
  void add(const RuleSpec& r) { ASSERT_TRUE(s->AddRule(r)) << r.name; }
  Verdict classify(const Connection& c) { return *engine.Classify(c); }
};

TEST(ModelFiltering, ClassifiesAsThePlatformArbitrates) {
  const std::string a = "\\device\\harddiskvolume3\\a.exe";
  struct Case {
    const char* what;
    std::vector<RuleSpec> rules;
    Connection conn;
    bool permit;
    std::string rule;
  };
  const std::vector<Case> cases = {
      {"nothing laid permits", {}, to("1.1.1.1:443"), true, ""},
      {"the heavier rule of a sublayer decides",
       {rule(10, "block", kLow, 1, RuleAction::Block), rule(11, "permit", kLow, 5, RuleAction::Permit)},
       to("1.1.1.1:443"), true, "permit"},
      {"a block wins a tie of weights",
       {rule(10, "permit", kLow, 5, RuleAction::Permit), rule(11, "block", kLow, 5, RuleAction::Block)},
       to("1.1.1.1:443"), false, "block"},
      {"a block in a lighter sublayer wins over a permit in a heavier one",
       {rule(10, "permit", kHigh, 9, RuleAction::Permit), rule(11, "block", kLow, 1, RuleAction::Block)},
       to("1.1.1.1:443"), false, "block"},
      {"the heavier sublayer's block is the one named",
       {rule(10, "low", kLow, 9, RuleAction::Block), rule(11, "high", kHigh, 1, RuleAction::Block)},
       to("1.1.1.1:443"), false, "high"},
      {"application forms are or-joined",
       {rule(10, "stop", kLow, 1, RuleAction::Block),
        rule(11, "allow", kLow, 10, RuleAction::Permit, {app("\\Device\\HarddiskVolume3\\A.exe"), app(a)})},
       to("1.1.1.1:443", a), true, "allow"},
      {"the application is compared byte for byte",
       {rule(10, "stop", kLow, 1, RuleAction::Block), rule(11, "allow", kLow, 10, RuleAction::Permit, {app(a)})},
       to("1.1.1.1:443", "\\Device\\HarddiskVolume3\\A.exe"), false, "stop"},
      {"all fields must hold",
       {rule(10, "dns", kLow, 10, RuleAction::Block, {proto(17), port(53)})}, to("1.1.1.1:53", a, 6), true, ""},
      {"protocol and port together",
       {rule(10, "dns", kLow, 10, RuleAction::Block, {proto(17), port(53)})}, to("1.1.1.1:53", a, 17), false, "dns"},
      {"remote prefix", {rule(10, "lan", kLow, 10, RuleAction::Block, {remote("192.168.0.0/16")})},
       to("192.168.4.1:80"), false, "lan"},
      {"outside the remote prefix", {rule(10, "lan", kLow, 10, RuleAction::Block, {remote("192.168.0.0/16")})},
       to("192.169.4.1:80"), true, ""},
      {"loopback flag", {rule(10, "self", kLow, 10, RuleAction::Block, {loopbackOnly()})}, to("127.0.0.1:80"), false,
       "self"},
      {"loopback flag unset elsewhere", {rule(10, "self", kLow, 10, RuleAction::Block, {loopbackOnly()})},
       to("10.0.0.1:80"), true, ""},
      {"local interface", {rule(10, "tun", kLow, 10, RuleAction::Block, {iface(7)})}, to("8.8.8.8:53", a, 17, 7),
       false, "tun"},
      {"another interface", {rule(10, "tun", kLow, 10, RuleAction::Block, {iface(7)})}, to("8.8.8.8:53", a, 17, 8),
       true, ""},
      {"local prefix", {rule(10, "mine", kLow, 10, RuleAction::Block, {local("10.8.0.2/32")})},
       to("8.8.8.8:53", a, 17, 0, "10.8.0.2"), false, "mine"},
      {"no local address known", {rule(10, "mine", kLow, 10, RuleAction::Block, {local("10.8.0.2/32")})},
       to("8.8.8.8:53"), true, ""},
      {"an IPv6 connection meets only the IPv6 layer",
       {rule(10, "v4", kLow, 1, RuleAction::Block),
        rule(11, "v6", kLow, 1, RuleAction::Permit, {}, ConnectLayer::V6)},
       to("[2001:db8::1]:443"), true, "v6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Laid l;
    for (const auto& r : c.rules) l.add(r);
    auto v = l.classify(c.conn);
    EXPECT_EQ(v.permit, c.permit);
    EXPECT_EQ(v.rule, c.rule);
    auto drops = l.s->DropEvents();
    ASSERT_TRUE(drops);
    ASSERT_EQ(drops->size(), c.permit ? 0u : 1u);
    if (!c.permit) {
      EXPECT_EQ(drops->front().ruleNumber, v.ruleNumber);
      EXPECT_EQ(drops->front().app, c.conn.app);
      EXPECT_EQ(drops->front().remote, c.conn.remote);
      EXPECT_EQ(drops->front().time, l.clock.Now());
    }
  }
}

TEST(ModelFiltering, DynamicSessionsTakeTheirObjectsAlong) {
  Laid l;
  l.add(rule(10, "r", kLow, 1, RuleAction::Block));
  l.s->Close();
  auto st = l.engine.State();
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->rules.empty());
  EXPECT_TRUE(st->sublayers.empty());
  EXPECT_TRUE(st->providers.empty());
  EXPECT_TRUE(st->sessions.empty());
  EXPECT_EQ(l.s->AddProvider({kProvider, "p", "", false}).error().What(), "filtering: the engine connection is closed");
}

TEST(ModelFiltering, ADeadOwnersDynamicSessionIsForgotten) {
  posix::TestPc pc;
  base::FakeClock clock;
  pid_t child = fork();
  if (child == 0) {
    pause();
    _exit(0);
  }
  ModelFilteringEngine theirs(pc.Pc(), clock, ProcessOwner::Of(static_cast<uint64_t>(child)));
  auto s = theirs.Open("t", "", true);
  ASSERT_TRUE(s);
  ASSERT_TRUE((*s)->AddProvider({kProvider, "p", "", false}));
  ModelFilteringEngine mine(pc.Pc(), clock);
  EXPECT_EQ(mine.State()->providers.size(), 1u);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(mine.State()->providers.empty());
  EXPECT_EQ((*s)->AddProvider({kProvider, "p", "", false}).error().What(), "filtering: the engine connection was lost");
}

TEST(ModelFiltering, PersistentObjectsOutliveSessionsAndRestarts) {
  posix::TestPc pc;
  base::FakeClock clock;
  ModelFilteringEngine engine(pc.Pc(), clock);
  {
    auto s = std::move(*engine.Open("standing", "", false));
    ASSERT_TRUE(s->AddProvider({kProvider, "p", "", true}));
    ASSERT_TRUE(s->AddSublayer({kLow, "low", kProvider, 1, true}));
    ASSERT_TRUE(s->AddSublayer({kHigh, "for now", kProvider, 2, false}));
    auto r = rule(10, "kept", kLow, 1, RuleAction::Block);
    r.persistent = true;
    ASSERT_TRUE(s->AddRule(r));
    ASSERT_TRUE(s->AddRule(rule(11, "till restart", kHigh, 1, RuleAction::Block)));
  }
  EXPECT_EQ(engine.State()->rules.size(), 2u);
  ASSERT_TRUE(engine.Restart());
  auto st = engine.State();
  ASSERT_EQ(st->rules.size(), 1u);
  EXPECT_EQ(st->rules[0].name, "kept");
  EXPECT_EQ(st->sublayers.size(), 1u);
  EXPECT_FALSE(engine.Classify(to("1.1.1.1:1"))->permit);
}

// Whether a call worked, without its value.
template <typename T>
base::Result<> outcome(const base::Result<T>& r) {
  if (r) return {};
  return base::Fail(r.error());
}

TEST(ModelFiltering, AStoppedServiceRefusesEveryCallAndLeavesItsSessionsLost) {
  Laid l;
  auto standing = std::move(*l.engine.Open("standing", "", false));
  ASSERT_TRUE(standing->AddProvider({guid(20), "kept", "", true}));
  l.add(rule(10, "dynamic", kLow, 1, RuleAction::Block));
  ASSERT_TRUE(l.engine.StopService());

  const std::string down = "filtering: the filtering service is not running";
  struct Case {
    const char* what;
    base::Result<> got;
  };
  const Case stopped[] = {
      {"a rule", l.s->AddRule(rule(11, "r", kLow, 1, RuleAction::Block))},
      {"a delete", l.s->DeleteRule(guid(10))},
      {"the standing session", standing->AddProvider({guid(21), "p", "", true})},
      {"drop events", outcome(l.s->DropEvents())},
      {"a new session", outcome(l.engine.Open("t", "", true))},
      {"a rule number", outcome(l.engine.RuleNumber(guid(10)))},
  };
  for (const auto& c : stopped) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.got.has_value());
    EXPECT_EQ(c.got.error().What(), down);
    EXPECT_TRUE(c.got.error().IsClosed());
  }
  auto st = l.engine.State();
  EXPECT_TRUE(st->rules.empty());
  ASSERT_EQ(st->providers.size(), 1u);
  EXPECT_EQ(st->providers[0].name, "kept");

  ASSERT_TRUE(l.engine.StartService());
  auto lost = l.s->AddProvider({kProvider, "p", "", false});
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error().What(), "filtering: the engine connection was lost");
  EXPECT_TRUE(lost.error().IsClosed());
  auto fresh = l.engine.Open("t", "", true);
  ASSERT_TRUE(fresh);
  EXPECT_TRUE((*fresh)->AddProvider({kProvider, "p", "", false}));
}

TEST(ModelFiltering, RefusesWhatThePlatformRefuses) {
  Laid l;
  auto persistent = rule(10, "r", kLow, 1, RuleAction::Block);
  persistent.persistent = true;
  auto wrongFamily = rule(11, "r", kLow, 1, RuleAction::Block, {remote("fe80::/10")});
  auto standing = std::move(*l.engine.Open("standing", "", false));
  struct Case {
    const char* what;
    base::Result<> got;
    std::string want;
  };
  const Case cases[] = {
      {"persistent through a dynamic session", l.s->AddRule(persistent),
       "filtering: a dynamic session cannot lay persistent objects"},
      {"persistent rule in a passing sublayer", standing->AddRule(persistent),
       "filtering: a persistent rule needs a persistent sublayer and provider"},
      {"provider twice", l.s->AddProvider({kProvider, "p", "", false}),
       "filtering: provider {00000001-0000-0000-0000-000000000000} already exists"},
      {"unknown sublayer", l.s->AddRule(rule(12, "r", guid(9), 1, RuleAction::Block)),
       "filtering: no sublayer {00000009-0000-0000-0000-000000000000}"},
      {"an IPv6 prefix on the IPv4 layer", l.s->AddRule(wrongFamily),
       "filtering: an address condition does not fit the layer"},
      {"deleting what is not there", l.s->DeleteRule(guid(40)),
       "filtering: no rule {00000028-0000-0000-0000-000000000000}"},
      {"provider in use", l.s->DeleteProvider(kProvider),
       "filtering: provider {00000001-0000-0000-0000-000000000000} is in use"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.got.has_value());
    EXPECT_EQ(c.got.error().What(), c.want);
  }
  l.add(rule(13, "r", kLow, 1, RuleAction::Block));
  EXPECT_EQ(l.s->DeleteSublayer(kLow).error().What(),
            "filtering: sublayer {00000002-0000-0000-0000-000000000000} is in use");
  EXPECT_TRUE(l.s->DeleteRule(guid(13)));
  EXPECT_TRUE(l.s->DeleteSublayer(kLow));
  EXPECT_EQ(*l.s->SublayersOf(kProvider), std::vector<Guid>{kHigh});
}

TEST(ModelFiltering, RuleNumbersAreKernelNumbersOfLaidRules) {
  Laid l;
  l.add(rule(10, "a", kLow, 1, RuleAction::Block));
  l.add(rule(11, "b", kLow, 1, RuleAction::Block));
  auto a = l.engine.RuleNumber(guid(10)), b = l.engine.RuleNumber(guid(11));
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(l.engine.RuleNumber(guid(12)).error().IsNotFound());
}

}  // namespace
}  // namespace platform::model
