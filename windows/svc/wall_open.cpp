// Opening and closing the wall, and taking the standing kill switch away. The working session
// holds the provider and both sublayers of the ordinary rules; the standing kill switch lives
// under a persistent provider and sublayer of its own.

#include "windows/svc/wall.h"
#include "windows/svc/wall_hold.h"
#include "windows/svc/wall_rules.h"

namespace windows::svc {
namespace {

platform::SublayerSpec sublayer(const WallObject& o, const WallObject& provider, bool persistent) {
  return {o.id, std::string(o.name), provider.id, o.weight, persistent};
}

base::Result<> layWorkingObjects(platform::FilterSession& s) {
  const auto& p = WorkingProvider();
  if (auto r = s.AddProvider({p.id, std::string(p.name), std::string(p.description), false}); !r) {
    return base::Fail(base::Wrap("provider", r.error()));
  }
  for (const auto* layer : {&RulesSublayer(), &KillSublayer()}) {
    if (auto r = s.AddSublayer(sublayer(*layer, p, false)); !r) return base::Fail(base::Wrap("layer", r.error()));
  }
  return {};
}

struct Sessions {
  std::unique_ptr<platform::FilterSession> working, standing;
};

// The working session with its fixed objects, then the standing one; nothing stays behind
// when either fails.
base::Result<Sessions> openSessions(platform::FilteringEngine& engine) {
  auto s = engine.Open(kWorkingSession.name, kWorkingSession.description, true);
  if (!s) return base::Fail(s.error());
  if (auto r = layWorkingObjects(**s); !r) {
    (*s)->Close();
    return base::Fail(r.error());
  }
  auto hs = engine.Open(kStandingSession.name, kStandingSession.description, false);
  if (!hs) {
    (*s)->Close();
    return base::Fail(hs.error());
  }
  return Sessions{std::move(*s), std::move(*hs)};
}

}  // namespace

base::Result<> HoldLayer(platform::FilterSession& hs) {
  const auto& p = StandingProvider();
  auto have = hs.SublayersOf(p.id);
  if (have && !have->empty()) return {};
  // The provider may be there already; a stale sublayer is laid afresh.
  (void)hs.AddProvider({p.id, std::string(p.name), std::string(p.description), true});
  (void)hs.DeleteSublayer(StandingSublayer().id);
  return hs.AddSublayer(sublayer(StandingSublayer(), p, true));
}

void ClearHold(platform::FilterSession& s) {
  for (const auto& key : rampart::HoldKeys()) {
    (void)s.DeleteRule(HoldRuleId(key, false));
    (void)s.DeleteRule(HoldRuleId(key, true));
    (void)s.DeleteRule(BootRuleId(key, false));
    (void)s.DeleteRule(BootRuleId(key, true));
  }
  (void)s.DeleteSublayer(StandingSublayer().id);
  (void)s.DeleteProvider(StandingProvider().id);
}

bool HoldLaid(platform::FilterSession& s) {
  for (const auto& key : rampart::HoldKeys()) {
    for (bool v6 : {false, true}) {
      auto found = s.FindRule(HoldRuleId(key, v6));
      if (found || !found.error().IsNotFound()) return true;
    }
  }
  return false;
}

Wall::Wall(std::shared_ptr<platform::FilteringEngine> engine, std::unique_ptr<platform::FilterSession> working,
           std::unique_ptr<platform::FilterSession> standing, TunnelInterface tunnel, base::Time opened)
    : engine_(std::move(engine)),
      s_(std::move(working)),
      hs_(std::move(standing)),
      seen_(opened),
      tunnel_(std::move(tunnel)) {}

Wall::~Wall() { Close(); }

base::Result<std::unique_ptr<Wall>> OpenWall(std::shared_ptr<platform::FilteringEngine> engine, TunnelInterface tunnel,
                                             const base::Clock& clock) {
  auto opened = openSessions(*engine);
  if (!opened) return base::Fail(opened.error());
  return std::unique_ptr<Wall>(new Wall(std::move(engine), std::move(opened->working), std::move(opened->standing),
                                        std::move(tunnel), clock.Now()));
}

base::Result<> Wall::reopen() {
  auto opened = openSessions(*engine_);
  if (!opened) return base::Fail(opened.error());
  s_->Close();
  hs_->Close();
  s_ = std::move(opened->working);
  hs_ = std::move(opened->standing);
  lost_ = false;
  have_.clear();
  notes_.clear();
  // Persistent rules outlive the engine's restart, so a standing kill switch may still be there.
  held_ = true;
  return {};
}

void Wall::Close() {
  std::lock_guard lock(mu_);
  if (s_) s_->Close();
  if (hs_) hs_->Close();
}

bool Wall::Standing() {
  std::lock_guard lock(mu_);
  return HoldLaid(*hs_);
}

base::Result<> ReleaseHold(platform::FilteringEngine& engine) {
  auto s = engine.Open(kReleaseSession.name, kReleaseSession.description, false);
  if (!s) return base::Fail(s.error());
  // One change of the engine rather than one per rule; without a transaction, rule by rule.
  bool together = bool((*s)->BeginTransaction());
  ClearHold(**s);
  base::Result<> done;
  if (together) done = (*s)->CommitTransaction();
  // A refused commit leaves every rule in place, and so may a removal that failed on its own:
  // only an engine without standing rules counts as released.
  if (done && HoldLaid(**s)) done = base::Fail("the standing rules are still laid");
  (*s)->Close();
  return done;
}

}  // namespace windows::svc
