// Classification of one connect attempt: the rules of the connection's layer are grouped by
// sublayer, each sublayer gives the verdict of its best matching rule, and a block of any
// sublayer wins. The first block in sublayer order is the one the drop event names. While the
// machine starts only the boot-time rules take part, afterwards only the others.

#include <algorithm>
#include <map>

#include "platform/model/filtering.h"

namespace platform::model {
namespace {

bool within(const Address& a, const Prefix& p) {
  if (a.IsV4() != p.address.IsV4() || !a.Valid()) return false;
  auto x = a.Bytes(), y = p.address.Bytes();
  int bits = p.bits;
  for (size_t i = 0; bits > 0; ++i, bits -= 8) {
    int take = std::min(bits, 8);
    auto mask = static_cast<uint8_t>(0xff << (8 - take));
    if ((x[i] & mask) != (y[i] & mask)) return false;
  }
  return true;
}

bool loopback(const Address& a) {
  auto b = a.Bytes();
  if (a.IsV4()) return b[0] == 127;
  return std::all_of(b.begin(), b.end() - 1, [](uint8_t v) { return v == 0; }) && b[15] == 1;
}

bool holds(const Match& m, const Connection& c) {
  switch (m.field) {
    case MatchField::App: return c.app == m.app;
    case MatchField::Flags: return ((loopback(c.remote.address) ? kLoopbackFlag : 0) & m.flags) == m.flags;
    case MatchField::Protocol: return c.protocol == m.protocol;
    case MatchField::RemotePort: return c.remote.port == m.port;
    case MatchField::RemoteAddress: return within(c.remote.address, m.range);
    case MatchField::LocalAddress: return c.local && within(*c.local, m.range);
    case MatchField::LocalInterface: return c.luid == m.luid;
  }
  return false;
}

// Conditions on one field are or-joined, the fields and-joined.
base::Result<bool> matches(const RuleRecord& rule, const Connection& c) {
  std::map<MatchField, bool> fields;
  for (const auto& rec : rule.matches) {
    auto m = MatchFromRecord(rec);
    if (!m) return base::Fail(m.error());
    fields[m->field] = fields[m->field] || holds(*m, c);
  }
  return std::ranges::all_of(fields, [](const auto& f) { return f.second; });
}

}  // namespace

base::Result<Verdict> ModelFilteringEngine::Classify(const Connection& c) {
  Verdict verdict;
  auto r = ChangeEngine(pc_, [&](EngineRecord& e) -> base::Result<> {
    std::string layer = LayerText(c.remote.address.IsV4() ? ConnectLayer::V4 : ConnectLayer::V6);
    std::vector<const SublayerRecord*> sublayers;
    for (const auto& s : e.sublayers) sublayers.push_back(&s);
    std::ranges::stable_sort(sublayers, [](auto* a, auto* b) { return a->weight > b->weight; });
    std::optional<Verdict> firstPermit, firstBlock;
    for (const auto* s : sublayers) {
      const RuleRecord* best = nullptr;
      for (const auto& rule : e.rules) {
        if (rule.sublayer != s->id || rule.layer != layer || rule.bootTime != e.booting) continue;
        auto m = matches(rule, c);
        if (!m) return base::Fail(m.error());
        if (!*m) continue;
        bool better = !best || rule.weight > best->weight ||
                      (rule.weight == best->weight && rule.action == "block" && best->action != "block");
        if (better) best = &rule;
      }
      if (!best) continue;
      Verdict v{best->action == "permit", best->name, best->number};
      auto& slot = v.permit ? firstPermit : firstBlock;
      if (!slot) slot = v;
    }
    if (firstBlock) {
      verdict = *firstBlock;
      e.drops.push_back(DropRecord{clock_.Now().Utc(), firstBlock->ruleNumber, c.app, c.remote.ToString()});
      if (e.drops.size() > kDropsKept) e.drops.erase(e.drops.begin(), e.drops.end() - kDropsKept);
    } else if (firstPermit) {
      verdict = *firstPermit;
    }
    return {};
  });
  if (!r) return base::Fail(r.error());
  return verdict;
}

}  // namespace platform::model
