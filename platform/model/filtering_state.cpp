#include "platform/model/filtering_state.h"

#include <array>
#include <utility>

namespace platform::model {
namespace {

constexpr std::array<std::pair<MatchField, std::string_view>, 7> kFields = {{
    {MatchField::App, "app"},
    {MatchField::Flags, "flags"},
    {MatchField::Protocol, "protocol"},
    {MatchField::RemotePort, "remote-port"},
    {MatchField::RemoteAddress, "remote-address"},
    {MatchField::LocalAddress, "local-address"},
    {MatchField::LocalInterface, "local-interface"},
}};

}  // namespace

std::string LayerText(ConnectLayer layer) { return layer == ConnectLayer::V4 ? "connect-v4" : "connect-v6"; }

std::string ActionText(RuleAction action) { return action == RuleAction::Permit ? "permit" : "block"; }

MatchRecord MatchToRecord(const Match& m) {
  MatchRecord r;
  for (const auto& [field, name] : kFields) {
    if (field == m.field) r.field = name;
  }
  switch (m.field) {
    case MatchField::App: r.text = m.app; break;
    case MatchField::Flags: r.number = m.flags; break;
    case MatchField::Protocol: r.number = m.protocol; break;
    case MatchField::RemotePort: r.number = m.port; break;
    case MatchField::RemoteAddress:
    case MatchField::LocalAddress: r.text = m.range.ToString(); break;
    case MatchField::LocalInterface: r.number = m.luid; break;
  }
  return r;
}

base::Result<Match> MatchFromRecord(const MatchRecord& r) {
  Match m;
  bool known = false;
  for (const auto& [field, name] : kFields) {
    if (name == r.field) m.field = field, known = true;
  }
  if (!known) return base::Fail("filtering: unknown condition field " + r.field);
  switch (m.field) {
    case MatchField::App: m.app = r.text; break;
    case MatchField::Flags: m.flags = static_cast<uint32_t>(r.number); break;
    case MatchField::Protocol: m.protocol = static_cast<uint8_t>(r.number); break;
    case MatchField::RemotePort: m.port = static_cast<uint16_t>(r.number); break;
    case MatchField::RemoteAddress:
    case MatchField::LocalAddress: {
      auto p = ParsePrefix(r.text);
      if (!p) return base::Fail("filtering: bad prefix " + r.text);
      m.range = *p;
      break;
    }
    case MatchField::LocalInterface: m.luid = r.number; break;
  }
  return m;
}

base::Result<RuleSpec> RuleFromRecord(const RuleRecord& r) {
  RuleSpec spec;
  auto id = ParseGuid(r.id), sublayer = ParseGuid(r.sublayer), provider = ParseGuid(r.provider);
  if (!id || !sublayer || !provider) return base::Fail("filtering: bad identifier in rule " + r.id);
  spec.id = *id;
  spec.name = r.name;
  spec.layer = r.layer == LayerText(ConnectLayer::V6) ? ConnectLayer::V6 : ConnectLayer::V4;
  spec.sublayer = *sublayer;
  spec.provider = *provider;
  spec.weight = r.weight;
  for (const auto& m : r.matches) {
    auto match = MatchFromRecord(m);
    if (!match) return base::Fail(match.error());
    spec.matches.push_back(std::move(*match));
  }
  spec.action = r.action == ActionText(RuleAction::Permit) ? RuleAction::Permit : RuleAction::Block;
  spec.persistent = r.persistent;
  spec.bootTime = r.bootTime;
  return spec;
}

}  // namespace platform::model
