#include "platform/model/pc_listing.h"

#include <algorithm>
#include <charconv>
#include <map>

namespace platform::model {
namespace {

template <typename T>
std::optional<T> number(std::string_view text, int base = 10) {
  T v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::string condition(const MatchRecord& m) {
  if (!m.text.empty()) return m.field + "=" + m.text;
  return m.field + "=" + std::to_string(m.number);
}

std::string joined(const base::List<std::string>& list) {
  std::string s;
  for (const auto& x : list) s += (s.empty() ? "" : " ") + x;
  return s.empty() ? "-" : s;
}

}  // namespace

std::string FiltersListing(const EngineRecord& e) {
  std::map<std::string, const SublayerRecord*> sublayers;
  for (const auto& s : e.sublayers) sublayers[s.id] = &s;
  std::vector<const RuleRecord*> rules;
  for (const auto& r : e.rules) rules.push_back(&r);
  auto weightOf = [&](const RuleRecord* r) {
    auto it = sublayers.find(r->sublayer);
    return it == sublayers.end() ? uint64_t{0} : it->second->weight;
  };
  std::ranges::stable_sort(rules, [&](auto* a, auto* b) {
    if (weightOf(a) != weightOf(b)) return weightOf(a) > weightOf(b);
    return a->weight > b->weight;
  });
  std::string out;
  for (const auto* r : rules) {
    auto it = sublayers.find(r->sublayer);
    out += "\"" + (it == sublayers.end() ? r->sublayer : it->second->name) + "\" " + std::to_string(r->weight) + " " +
           r->action + " \"" + r->name + "\" " + r->layer;
    for (const auto& m : r->matches) out += " " + condition(m);
    out += " #" + std::to_string(r->number);
    if (r->persistent) out += " persistent";
    if (r->bootTime) out += " boot-time";
    out += "\n";
  }
  if (e.booting) out += "(the PC is starting: only the boot-time rules are in force until the engine's service runs)\n";
  return out;
}

base::Result<Connection> ParseConnection(std::string_view app, std::string_view remote, std::string_view protocol,
                                         std::string_view port, std::string_view interface,
                                         const NetworkRecord& adapters) {
  Connection c;
  c.app = std::string(app);
  auto address = ParseAddress(remote);
  if (!address) return base::Fail("not an address: " + std::string(remote));
  auto p = number<uint16_t>(port);
  if (!p) return base::Fail("not a port: " + std::string(port));
  c.remote = AddrPort{*address, *p};
  static const std::map<std::string_view, uint8_t> names = {{"tcp", 6}, {"udp", 17}, {"icmpv6", 58}};
  if (auto it = names.find(protocol); it != names.end()) {
    c.protocol = it->second;
  } else if (auto n = number<uint8_t>(protocol)) {
    c.protocol = *n;
  } else {
    return base::Fail("not a protocol: " + std::string(protocol));
  }
  if (!interface.empty()) {
    auto luid = interface.starts_with("0x") ? number<uint64_t>(interface.substr(2), 16) : number<uint64_t>(interface);
    if (!luid) return base::Fail("not an interface number: " + std::string(interface));
    c.luid = *luid;
    for (const auto& a : adapters.adapters) {
      if (a.luid != c.luid) continue;
      for (const auto& text : a.addresses) {
        auto prefix = ParsePrefix(text);
        if (prefix && prefix->address.IsV4() == address->IsV4()) {
          c.local = prefix->address;
          break;
        }
      }
    }
  }
  return c;
}

std::string VerdictLine(const Verdict& v) {
  std::string s = v.permit ? "permit" : "block";
  if (!v.rule.empty()) s += " " + v.rule;
  return s;
}

std::string AdaptersListing(const NetworkRecord& n) {
  std::string out;
  if (n.driverMissing) out += "driver: not installed\n";
  for (const auto& a : n.adapters) {
    char luid[32];
    std::snprintf(luid, sizeof luid, "0x%llx", static_cast<unsigned long long>(a.luid));
    out += "adapter " + std::string(luid) + " \"" + a.name + "\" type \"" + a.type + "\" " + a.id + " " +
           (a.up ? "up" : "down") + (a.tun.empty() ? "" : " live in " + a.netns) + "\n";
    out += "  public key " + (a.publicKey.empty() ? "-" : a.publicKey) + "\n";
    for (const auto& p : a.peers) {
      out += "  peer " + p.publicKey + " endpoint " + (p.endpoint.empty() ? "-" : p.endpoint) + " keepalive " +
             std::to_string(p.keepalive) + (p.presharedKey ? " preshared" : "") + " allowed " + joined(p.allowed) +
             " rx " + std::to_string(p.rx) + " tx " + std::to_string(p.tx) + " handshake " +
             std::to_string(p.handshake) + "\n";
    }
    out += "  addresses " + joined(a.addresses) + "\n";
    for (const auto& r : a.routes) {
      out += "  route " + r.destination + " via " + r.nextHop + " metric " + std::to_string(r.metric) + "\n";
    }
    for (const auto& [name, f] : {std::pair{"ipv4", &a.v4}, std::pair{"ipv6", &a.v6}}) {
      out += std::string("  ") + name + " metric " + (f->automaticMetric ? "automatic" : std::to_string(f->metric)) +
             " mtu " + std::to_string(f->mtu) + " name servers " + joined(f->nameServers) + "\n";
    }
  }
  return out;
}

}  // namespace platform::model
