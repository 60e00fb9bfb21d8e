#pragma once

// The wall's fixed engine objects, which other tools see, and the engine rules one planned
// filter becomes.

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/filtering.h"
#include "windows/rampart/filter.h"

namespace windows::svc {

struct WallObject {
  platform::Guid id;
  std::string_view name;
  std::string_view description;
  uint16_t weight = 0;
};

const WallObject& WorkingProvider();
const WallObject& RulesSublayer();
const WallObject& KillSublayer();
const WallObject& StandingProvider();
const WallObject& StandingSublayer();

struct SessionName {
  std::string_view name;
  std::string_view description;
};
inline constexpr SessionName kWorkingSession{"Corvane", "Corvane firewall"};
inline constexpr SessionName kStandingSession{"Corvane standing", "Corvane kill switch"};
inline constexpr SessionName kReleaseSession{"Corvane release", "Corvane: open the network again"};

// The fixed identifier of a standing rule, the same in every run: the first 16 bytes of the
// SHA-256 of "corvane-hold|<key>|true" for the IPv6 rule, "...|false" for the IPv4 one.
platform::Guid HoldRuleId(std::string_view key, bool v6);
// The fixed identifier of a standing rule's boot-time form: as HoldRuleId, from
// "corvane-boot|<key>|true" or "...|false".
platform::Guid BootRuleId(std::string_view key, bool v6);

// The rules of one filter: one per connect layer, both unless a prefix decides the family (the
// local one first), never IPv4 for ICMPv6; none for a tunnel filter while there is no adapter.
// A standing filter has a second rule per layer, its boot-time form, which keeps the PC closed
// while it starts, before the engine's service lays the persistent rules: every persistent
// rule first, then every boot-time one.
// `luid` is the tunnel adapter's interface number, `spelt` the written form the engine was seen
// to use for the filter's program. Fails only when the random source for a working rule's
// identifier does.
base::Result<std::vector<platform::RuleSpec>> RulesFor(const rampart::Filter& f, uint64_t luid, std::string_view spelt);

}  // namespace windows::svc
