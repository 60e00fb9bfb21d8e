// One planned filter becomes up to two engine rules. Every condition of the filter is a
// condition of each rule; the program's written forms are or-joined by the engine.

#include "windows/svc/wall_rules.h"

#include <algorithm>

#include "base/crypto.h"
#include "windows/rampart/program_id.h"

namespace windows::svc {
namespace {

constexpr uint8_t kIcmpV6 = 58;

platform::Guid fixed(uint8_t last) {
  auto g = platform::ParseGuid("{6F3C2A18-9B47-4E05-A2D6-31C8B7E4D900}");
  g->bytes[15] = last;
  return *g;
}

base::Result<platform::Guid> freshId() {
  platform::Guid g;
  if (auto filled = base::RandomBytes(g.bytes.data(), g.bytes.size()); !filled) return base::Fail(filled.error());
  g.bytes[7] = static_cast<uint8_t>((g.bytes[7] & 0x0f) | 0x40);  // version 4, as the text shows it
  g.bytes[8] = static_cast<uint8_t>((g.bytes[8] & 0x3f) | 0x80);
  return g;
}

std::vector<platform::ConnectLayer> layersOf(const rampart::Filter& f) {
  std::vector<platform::ConnectLayer> layers = {platform::ConnectLayer::V4, platform::ConnectLayer::V6};
  const auto& decider = f.Local ? f.Local : f.Remote;
  if (decider) layers = {decider->address.IsV6() ? platform::ConnectLayer::V6 : platform::ConnectLayer::V4};
  if (f.Proto == kIcmpV6) std::erase(layers, platform::ConnectLayer::V4);
  return layers;
}

std::vector<platform::Match> matchesOf(const rampart::Filter& f, uint64_t luid, std::string_view spelt) {
  using platform::Match;
  std::vector<Match> m;
  if (!f.App.empty()) {
    for (auto& form : rampart::SpellingsWith(f.App, spelt)) m.push_back(Match::ForApp(std::move(form)));
  }
  if (f.Loopback) m.push_back(Match::ForFlags(platform::kLoopbackFlag));
  if (f.Proto != 0) m.push_back(Match::ForProtocol(f.Proto));
  if (f.RemotePort != 0) m.push_back(Match::ForRemotePort(f.RemotePort));
  if (f.Remote) m.push_back(Match::ForRemote(*f.Remote));
  if (f.Local) m.push_back(Match::ForLocal(*f.Local));
  if (f.Tunnel) m.push_back(Match::ForInterface(luid));
  return m;
}

}  // namespace

const WallObject& WorkingProvider() {
  static const WallObject o{fixed(0x01), "Corvane", "Corvane firewall and VPN", 0};
  return o;
}
const WallObject& RulesSublayer() {
  static const WallObject o{fixed(0x02), "Corvane rules", "", 0xE000};
  return o;
}
const WallObject& KillSublayer() {
  static const WallObject o{fixed(0x03), "Corvane kill switch", "", 0xE001};
  return o;
}
const WallObject& StandingProvider() {
  static const WallObject o{fixed(0x04), "Corvane kill switch",
                            "Keeps the VPN's kill switch closed while the service restarts", 0};
  return o;
}
const WallObject& StandingSublayer() {
  static const WallObject o{fixed(0x05), "Corvane standing kill switch", "", 0xE002};
  return o;
}

namespace {

platform::Guid digestId(std::string_view kind, std::string_view key, bool v6) {
  std::string text = std::string(kind) + "|" + std::string(key) + (v6 ? "|true" : "|false");
  auto digest = base::Sha256(text);
  platform::Guid g;
  std::copy_n(digest.begin(), g.bytes.size(), g.bytes.begin());
  return g;
}

}  // namespace

platform::Guid HoldRuleId(std::string_view key, bool v6) { return digestId("corvane-hold", key, v6); }

platform::Guid BootRuleId(std::string_view key, bool v6) { return digestId("corvane-boot", key, v6); }

base::Result<std::vector<platform::RuleSpec>> RulesFor(const rampart::Filter& f, uint64_t luid,
                                                       std::string_view spelt) {
  std::vector<platform::RuleSpec> rules;
  if (f.Tunnel && luid == 0) return rules;
  const auto& sublayer = f.Hold ? StandingSublayer() : f.Kill ? KillSublayer() : RulesSublayer();
  const auto& provider = f.Hold ? StandingProvider() : WorkingProvider();
  for (auto layer : layersOf(f)) {
    platform::RuleSpec r;
    if (f.Hold) {
      r.id = HoldRuleId(f.Key, layer == platform::ConnectLayer::V6);
    } else if (auto id = freshId()) {
      r.id = *id;
    } else {
      return base::Fail(base::Wrap("rule identifier", id.error()));
    }
    r.name = "Corvane " + f.Key;
    r.layer = layer;
    r.sublayer = sublayer.id;
    r.provider = provider.id;
    r.weight = static_cast<uint64_t>(f.Weight);
    r.matches = matchesOf(f, luid, spelt);
    r.action = f.Permit ? platform::RuleAction::Permit : platform::RuleAction::Block;
    r.persistent = f.Hold;
    rules.push_back(std::move(r));
  }
  if (!f.Hold) return rules;
  size_t persistent = rules.size();
  for (size_t i = 0; i < persistent; ++i) {
    platform::RuleSpec boot = rules[i];
    boot.id = BootRuleId(f.Key, boot.layer == platform::ConnectLayer::V6);
    boot.persistent = false;
    boot.bootTime = true;
    rules.push_back(std::move(boot));
  }
  return rules;
}

}  // namespace windows::svc
