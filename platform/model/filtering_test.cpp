#include "platform/model/filtering.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "platform/model/state_file.h"
#include "platform/posix/test_pc.h"

namespace platform::model {
namespace filtering_test {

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
       to("1.1.1.1:443"),
       true,
       "permit"},
      {"a block wins a tie of weights",
       {rule(10, "permit", kLow, 5, RuleAction::Permit), rule(11, "block", kLow, 5, RuleAction::Block)},
       to("1.1.1.1:443"),
       false,
       "block"},
      {"a block in a lighter sublayer wins over a permit in a heavier one",
       {rule(10, "permit", kHigh, 9, RuleAction::Permit), rule(11, "block", kLow, 1, RuleAction::Block)},
       to("1.1.1.1:443"),
       false,
       "block"},
      {"the heavier sublayer's block is the one named",
       {rule(10, "low", kLow, 9, RuleAction::Block), rule(11, "high", kHigh, 1, RuleAction::Block)},
       to("1.1.1.1:443"),
       false,
       "high"},
      {"application forms are or-joined",
       {rule(10, "stop", kLow, 1, RuleAction::Block),
        rule(11, "allow", kLow, 10, RuleAction::Permit, {app("\\Device\\HarddiskVolume3\\A.exe"), app(a)})},
       to("1.1.1.1:443", a),
       true,
       "allow"},
      {"the application is compared byte for byte",
       {rule(10, "stop", kLow, 1, RuleAction::Block), rule(11, "allow", kLow, 10, RuleAction::Permit, {app(a)})},
       to("1.1.1.1:443", "\\Device\\HarddiskVolume3\\A.exe"),
       false,
       "stop"},
      {"all fields must hold",
       {rule(10, "dns", kLow, 10, RuleAction::Block, {proto(17), port(53)})},
       to("1.1.1.1:53", a, 6),
       true,
       ""},
      {"protocol and port together",
       {rule(10, "dns", kLow, 10, RuleAction::Block, {proto(17), port(53)})},
       to("1.1.1.1:53", a, 17),
       false,
       "dns"},
      {"remote prefix",
       {rule(10, "lan", kLow, 10, RuleAction::Block, {remote("192.168.0.0/16")})},
       to("192.168.4.1:80"),
       false,
       "lan"},
      {"outside the remote prefix",
       {rule(10, "lan", kLow, 10, RuleAction::Block, {remote("192.168.0.0/16")})},
       to("192.169.4.1:80"),
       true,
       ""},
      {"loopback flag",
       {rule(10, "self", kLow, 10, RuleAction::Block, {loopbackOnly()})},
       to("127.0.0.1:80"),
       false,
       "self"},
      {"loopback flag unset elsewhere",
       {rule(10, "self", kLow, 10, RuleAction::Block, {loopbackOnly()})},
       to("10.0.0.1:80"),
       true,
       ""},
      {"local interface",
       {rule(10, "tun", kLow, 10, RuleAction::Block, {iface(7)})},
       to("8.8.8.8:53", a, 17, 7),
       false,
       "tun"},
      {"another interface",
       {rule(10, "tun", kLow, 10, RuleAction::Block, {iface(7)})},
       to("8.8.8.8:53", a, 17, 8),
       true,
       ""},
      {"local prefix",
       {rule(10, "mine", kLow, 10, RuleAction::Block, {local("10.8.0.2/32")})},
       to("8.8.8.8:53", a, 17, 0, "10.8.0.2"),
       false,
       "mine"},
      {"no local address known",
       {rule(10, "mine", kLow, 10, RuleAction::Block, {local("10.8.0.2/32")})},
       to("8.8.8.8:53"),
       true,
       ""},
      {"an IPv6 connection meets only the IPv6 layer",
       {rule(10, "v4", kLow, 1, RuleAction::Block), rule(11, "v6", kLow, 1, RuleAction::Permit, {}, ConnectLayer::V6)},
       to("[2001:db8::1]:443"),
       true,
       "v6"},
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

// From the network stack's start until the engine's service runs only the boot-time rules
// decide; then the persistent ones, while the boot-time ones stay for the next start.
TEST(ModelFiltering, BootTimeRulesAloneAreInForceWhileThePcStarts) {
  posix::TestPc pc;
  base::FakeClock clock;
  ModelFilteringEngine engine(pc.Pc(), clock);
  {
    auto s = std::move(*engine.Open("standing", "", false));
    ASSERT_TRUE(s->AddProvider({kProvider, "p", "", true}));
    ASSERT_TRUE(s->AddSublayer({kLow, "low", kProvider, 1, true}));
    auto atBoot = rule(10, "at boot", kLow, 1, RuleAction::Block);
    atBoot.bootTime = true;
    auto running = rule(11, "running", kLow, 1, RuleAction::Block, {port(443)});
    running.persistent = true;
    ASSERT_TRUE(s->AddRule(atBoot));
    ASSERT_TRUE(s->AddRule(running));
    ASSERT_TRUE(s->AddRule(rule(12, "for now", kLow, 2, RuleAction::Permit, {port(80)})));
  }
  struct Case {
    const char* when;
    std::function<base::Result<>()> step;
    std::string port443, port80;  // the deciding rule, empty for none
  };
  const Case cases[] = {
      {"running, before any restart", [] { return base::Result<>(); }, "running", "for now"},
      {"while the PC starts", [&] { return engine.Boot(); }, "at boot", "at boot"},
      {"once the engine's service runs", [&] { return engine.StartEngineService(); }, "running", ""},
      {"the next start", [&] { return engine.Boot(); }, "at boot", "at boot"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    ASSERT_TRUE(c.step());
    EXPECT_EQ(engine.Classify(to("1.1.1.1:443"))->rule, c.port443);
    EXPECT_EQ(engine.Classify(to("1.1.1.1:80"))->rule, c.port80);
  }
  EXPECT_FALSE(engine.Open("t", "", true)) << "no session while the engine's service does not run";
  ASSERT_TRUE(engine.StartEngineService());
  EXPECT_EQ(engine.State()->rules.size(), 2u);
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
  ASSERT_TRUE(l.engine.StopEngineService());

  const std::string down = "filtering: the filtering service is not running";
  struct Case {
    const char* what;
    base::Result<> got;
  };
  const Case stopped[] = {
      {"a rule", outcome(l.s->AddRule(rule(11, "r", kLow, 1, RuleAction::Block)))},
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

  ASSERT_TRUE(l.engine.StartEngineService());
  auto lost = l.s->AddProvider({kProvider, "p", "", false});
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error().What(), "filtering: the engine connection was lost");
  EXPECT_TRUE(lost.error().IsClosed());
  auto fresh = l.engine.Open("t", "", true);
  ASSERT_TRUE(fresh);
  EXPECT_TRUE((*fresh)->AddProvider({kProvider, "p", "", false}));
}

TEST(ModelFiltering, ASessionClosedHereFailsAsClosedAtEveryCall) {
  Laid l;
  l.add(rule(10, "r", kLow, 1, RuleAction::Block));
  l.s->Close();
  struct Case {
    const char* what;
    base::Result<> got;
  };
  const Case closed[] = {
      {"a provider", l.s->AddProvider({kProvider, "p", "", false})},
      {"a rule", outcome(l.s->AddRule(rule(11, "r", kLow, 1, RuleAction::Block)))},
      {"a delete", l.s->DeleteRule(guid(10))},
      {"a look-up", outcome(l.s->FindRule(guid(10)))},
      {"the sublayers", outcome(l.s->SublayersOf(kProvider))},
      {"drop events", outcome(l.s->DropEvents())},
      {"a transaction", l.s->BeginTransaction()},
  };
  for (const auto& c : closed) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.got.has_value());
    EXPECT_EQ(c.got.error().What(), "filtering: the engine connection is closed");
    EXPECT_TRUE(c.got.error().IsClosed());
  }
}

TEST(ModelFiltering, RefusesWhatThePlatformRefuses) {
  Laid l;
  auto persistent = rule(10, "r", kLow, 1, RuleAction::Block);
  persistent.persistent = true;
  auto wrongFamily = rule(11, "r", kLow, 1, RuleAction::Block, {remote("fe80::/10")});
  auto bootTime = rule(14, "r", kLow, 1, RuleAction::Block);
  bootTime.bootTime = true;
  auto both = persistent;
  both.bootTime = true;
  auto standing = std::move(*l.engine.Open("standing", "", false));
  struct Case {
    const char* what;
    base::Result<> got;
    std::string want;
  };
  const Case cases[] = {
      {"persistent through a dynamic session", outcome(l.s->AddRule(persistent)),
       "filtering: a dynamic session cannot lay persistent objects"},
      {"persistent rule in a passing sublayer", outcome(standing->AddRule(persistent)),
       "filtering: a persistent or boot-time rule needs a persistent sublayer and provider"},
      {"boot-time through a dynamic session", outcome(l.s->AddRule(bootTime)),
       "filtering: a dynamic session cannot lay persistent objects"},
      {"boot-time rule in a passing sublayer", outcome(standing->AddRule(bootTime)),
       "filtering: a persistent or boot-time rule needs a persistent sublayer and provider"},
      {"persistent and boot-time at once", outcome(standing->AddRule(both)),
       "filtering: a rule cannot be persistent and boot-time"},
      {"provider twice", l.s->AddProvider({kProvider, "p", "", false}),
       "filtering: provider {00000001-0000-0000-0000-000000000000} already exists"},
      {"unknown sublayer", outcome(l.s->AddRule(rule(12, "r", guid(9), 1, RuleAction::Block))),
       "filtering: no sublayer {00000009-0000-0000-0000-000000000000}"},
      {"an IPv6 prefix on the IPv4 layer", outcome(l.s->AddRule(wrongFamily)),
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

// The engine's file as it lies on disk now.
std::string onDisk(const posix::TestPc& pc) {
  return ReadState(pc.Pc().StatePath("filtering/engine.json")).value_or("");
}

uint64_t inodeOf(const posix::TestPc& pc) {
  struct stat st {};
  stat(pc.Pc().StatePath("filtering/engine.json").c_str(), &st);
  return st.st_ino;
}

TEST(ModelFilteringTransactions, ACommitWritesOnceAndNobodySeesTheChangesBefore) {
  Laid l;
  l.add(rule(10, "old", kLow, 1, RuleAction::Block));
  uint64_t before = inodeOf(l.pc);
  ASSERT_TRUE(l.s->BeginTransaction());
  ASSERT_TRUE(l.s->DeleteRule(guid(10)));
  std::vector<uint64_t> numbers;
  for (uint8_t i = 20; i < 120; ++i) {
    auto n = l.s->AddRule(rule(i, "new", kLow, 1, RuleAction::Permit));
    ASSERT_TRUE(n);
    numbers.push_back(*n);
  }
  // The session sees its own changes; the file and every other reader see none of them.
  EXPECT_EQ(l.s->FindRule(guid(20))->number, numbers[0]);
  EXPECT_TRUE(l.s->FindRule(guid(10)).error().IsNotFound());
  EXPECT_EQ(inodeOf(l.pc), before) << "nothing is written before the commit";
  ModelFilteringEngine other(l.pc.Pc(), l.clock);
  ASSERT_EQ(other.State()->rules.size(), 1u);
  EXPECT_EQ(other.State()->rules[0].name, "old");
  ASSERT_TRUE(l.s->CommitTransaction());
  EXPECT_NE(inodeOf(l.pc), before);
  auto st = other.State();
  ASSERT_EQ(st->rules.size(), 100u);
  EXPECT_EQ(st->rules[0].number, numbers[0]) << "the numbers given inside are the numbers laid";
  EXPECT_EQ(*other.RuleNumber(guid(119)), numbers.back());
  EXPECT_TRUE(l.classify(to("1.1.1.1:1")).permit);
}

// A rule's key is taken once, as the platform refuses a second: one laid before the transaction,
// one laid inside it, and none once it was deleted inside, when the key is free again.
TEST(ModelFilteringTransactions, ARuleKeyIsRefusedTwiceInsideAsOutside) {
  Laid l;
  l.add(rule(10, "before", kLow, 1, RuleAction::Block));
  EXPECT_EQ(outcome(l.s->AddRule(rule(10, "again", kLow, 1, RuleAction::Block))).error().What(),
            "filtering: rule {0000000A-0000-0000-0000-000000000000} already exists");
  ASSERT_TRUE(l.s->BeginTransaction());
  ASSERT_TRUE(l.s->AddRule(rule(11, "inside", kLow, 1, RuleAction::Block)));
  for (uint8_t taken : {10, 11}) {
    auto again = l.s->AddRule(rule(taken, "again", kLow, 1, RuleAction::Block));
    ASSERT_FALSE(again) << int(taken);
    EXPECT_TRUE(again.error().What().ends_with("already exists")) << again.error().What();
  }
  ASSERT_TRUE(l.s->DeleteRule(guid(11)));
  EXPECT_TRUE(l.s->DeleteRule(guid(11)).error().IsNotFound());
  EXPECT_TRUE(l.s->AddRule(rule(11, "laid again", kLow, 1, RuleAction::Block)));
  ASSERT_TRUE(l.s->CommitTransaction());
  ModelFilteringEngine other(l.pc.Pc(), l.clock);
  ASSERT_EQ(other.State()->rules.size(), 2u);
  EXPECT_EQ(other.State()->rules[1].name, "laid again");
}

TEST(ModelFilteringTransactions, AnAbortOrACloseLeavesTheEngineAsBefore) {
  for (bool close : {false, true}) {
    SCOPED_TRACE(close ? "close" : "abort");
    Laid l;
    l.add(rule(10, "old", kLow, 1, RuleAction::Block));
    std::string before = onDisk(l.pc);
    ASSERT_TRUE(l.s->BeginTransaction());
    ASSERT_TRUE(l.s->DeleteRule(guid(10)));
    ASSERT_TRUE(l.s->AddRule(rule(11, "new", kLow, 1, RuleAction::Permit)));
    if (close) {
      l.s->Close();
      EXPECT_TRUE(l.engine.State()->rules.empty()) << "a dynamic session's rules go with it, none of the new ones come";
      continue;
    }
    ASSERT_TRUE(l.s->AbortTransaction());
    EXPECT_EQ(onDisk(l.pc), before);
    EXPECT_EQ(l.s->FindRule(guid(10))->spec, rule(10, "old", kLow, 1, RuleAction::Block));
    EXPECT_FALSE(l.classify(to("1.1.1.1:1")).permit);
  }
}

TEST(ModelFilteringTransactions, AProcessKilledInTheMiddleLeavesTheLastCommit) {
  posix::TestPc pc;
  base::FakeClock clock;
  ModelFilteringEngine engine(pc.Pc(), clock);
  auto old = rule(10, "standing", kLow, 1, RuleAction::Block);
  old.persistent = true;
  {
    auto s = std::move(*engine.Open("standing", "", false));
    ASSERT_TRUE(s->AddProvider({kProvider, "p", "", true}));
    ASSERT_TRUE(s->AddSublayer({kLow, "low", kProvider, 1, true}));
    ASSERT_TRUE(s->AddRule(old));
  }
  std::string before = onDisk(pc);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    ModelFilteringEngine theirs(pc.Pc(), clock);
    auto s = theirs.Open("replacing", "", false);
    auto fresh = old;
    fresh.name = "replaced";
    bool mid = s && (*s)->BeginTransaction() && (*s)->DeleteRule(old.id) && (*s)->AddRule(fresh);
    if (write(ready[1], mid ? "y" : "n", 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char said = 0;
  ASSERT_EQ(read(ready[0], &said, 1), 1);
  EXPECT_EQ(said, 'y');
  EXPECT_EQ(engine.State()->rules.at(0).name, "standing") << "readers do not wait for the transaction";
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  // Killed between its begin and its commit: nothing of the transaction reached the disk.
  EXPECT_EQ(onDisk(pc).find("replaced"), std::string::npos);
  EXPECT_EQ(onDisk(pc).substr(onDisk(pc).find("\"providers\"")), before.substr(before.find("\"providers\"")));
  ASSERT_TRUE(engine.Restart()) << "its lock went with it";
  auto st = engine.State();
  ASSERT_EQ(st->rules.size(), 1u);
  EXPECT_EQ(st->rules[0].name, "standing");
  EXPECT_FALSE(engine.Classify(to("1.1.1.1:1"))->permit);
}

TEST(ModelFilteringTransactions, MisuseFailsInsteadOfWaitingForever) {
  Laid l;
  auto other = std::move(*l.engine.Open("other", "", true));
  struct Case {
    const char* what;
    std::function<base::Result<>()> call;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"commit without a transaction", [&] { return l.s->CommitTransaction(); }, "filtering: no transaction is open"},
      {"abort without a transaction", [&] { return l.s->AbortTransaction(); }, "filtering: no transaction is open"},
      {"a second begin", [&] { return l.s->BeginTransaction(); }, "filtering: a transaction is already open"},
      {"another session's change on the same thread",
       [&] { return outcome(other->AddRule(rule(30, "x", kLow, 1, RuleAction::Block))); },
       "filtering: this thread holds a transaction of another session"},
      {"another session's transaction on the same thread", [&] { return other->BeginTransaction(); },
       "filtering: this thread holds a transaction of another session"},
      {"an open on the same thread", [&] { return outcome(l.engine.Open("third", "", true)); },
       "filtering: this thread holds a transaction of another session"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    if (i == 2) {
      ASSERT_TRUE(l.s->BeginTransaction());
    }
    auto r = cases[i].call();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().What(), cases[i].error);
  }
  EXPECT_TRUE(other->DropEvents()) << "reading does not wait";
  ASSERT_TRUE(l.s->CommitTransaction());
  EXPECT_TRUE(other->AddRule(rule(30, "x", kLow, 1, RuleAction::Block)));
}

TEST(ModelFilteringTransactions, ABeginOnALostSessionFailsAsItsCallsDo) {
  Laid l;
  ASSERT_TRUE(l.engine.Restart());
  auto r = l.s->BeginTransaction();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().IsClosed());
  EXPECT_TRUE(l.engine.Open("again", "", true)) << "the failed begin left no lock behind";
}

TEST(ModelFiltering, ReadingWritesNothing) {
  Laid l;
  l.add(rule(10, "r", kLow, 1, RuleAction::Block));
  l.classify(to("1.1.1.1:1"));
  uint64_t before = inodeOf(l.pc);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(l.s->DropEvents());
    ASSERT_TRUE(l.s->SublayersOf(kProvider));
    ASSERT_TRUE(l.s->FindRule(guid(10)));
    ASSERT_TRUE(l.engine.RuleNumber(guid(10)));
    ASSERT_TRUE(l.engine.State());
  }
  EXPECT_EQ(inodeOf(l.pc), before);
}

}  // namespace filtering_test
}  // namespace platform::model
