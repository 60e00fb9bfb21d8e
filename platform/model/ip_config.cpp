// The IP configuration of the stand-in PC's tunnel adapters, by interface number. A change to
// an adapter whose device runs for real is made on its TUN interface as well.

#include "platform/model/wg_driver.h"
#include "platform/model/wg_tun.h"

namespace platform::model {
namespace {

char hexDigit(uint64_t v) { return "0123456789abcdef"[v & 0xf]; }

std::string luidText(uint64_t luid) {
  std::string s = "0x";
  bool started = false;
  for (int shift = 60; shift >= 0; shift -= 4) {
    uint64_t d = luid >> shift & 0xf;
    if (d != 0 || started || shift == 0) s += hexDigit(d), started = true;
  }
  return s;
}

}  // namespace

ModelIpConfig::ModelIpConfig(StandInPc pc) : pc_(std::move(pc)) {}

base::Result<> ModelIpConfig::change(uint64_t luid, const std::function<base::Result<>(AdapterRecord&)>& edit) {
  return ChangeNetwork(pc_, [&](NetworkRecord& n) -> base::Result<> {
    auto* a = AdapterByLuid(n, luid);
    if (!a) return base::Fail(base::NotFound("ip config: no interface " + luidText(luid)));
    return edit(*a);
  });
}

base::Result<> ModelIpConfig::SetAddresses(uint64_t luid, const std::vector<Prefix>& addresses) {
  return change(luid, [&](AdapterRecord& a) -> base::Result<> {
    if (!a.tun.empty()) {
      if (auto r = TunAddresses(a.netns, a.tun, addresses); !r) return r;
    }
    a.addresses.clear();
    a.addresses.Make();
    for (const auto& p : addresses) a.addresses.push_back(p.ToString());
    return {};
  });
}

base::Result<> ModelIpConfig::AddRoute(uint64_t luid, const Prefix& destination, const Address& nextHop,
                                       uint32_t metric) {
  return change(luid, [&](AdapterRecord& a) -> base::Result<> {
    RouteRecord r{destination.ToString(), nextHop.ToString(), metric};
    for (const auto& have : a.routes) {
      if (have.destination == r.destination && have.nextHop == r.nextHop) {
        return base::Fail("ip config: the route " + r.destination + " exists already");
      }
    }
    if (!a.tun.empty()) {
      if (auto t = TunRoute(a.netns, a.tun, destination); !t) return t;
    }
    a.routes.push_back(std::move(r));
    return {};
  });
}

base::Result<> ModelIpConfig::SetInterface(uint64_t luid, IpFamily family, const InterfaceSettings& settings) {
  return change(luid, [&](AdapterRecord& a) -> base::Result<> {
    auto& f = family == IpFamily::V4 ? a.v4 : a.v6;
    f.automaticMetric = settings.automaticMetric;
    f.metric = settings.metric;
    if (settings.mtu > 0) {
      if (!a.tun.empty() && family == IpFamily::V4) {
        if (auto r = TunMtu(a.netns, a.tun, settings.mtu); !r) return r;
      }
      f.mtu = settings.mtu;
    }
    return {};
  });
}

base::Result<> ModelIpConfig::SetNameServers(uint64_t luid, IpFamily family, const std::vector<Address>& servers) {
  return change(luid, [&](AdapterRecord& a) -> base::Result<> {
    auto& f = family == IpFamily::V4 ? a.v4 : a.v6;
    f.nameServers.clear();
    for (const auto& s : servers) {
      if (s.IsV4() != (family == IpFamily::V4)) return base::Fail("ip config: a name server of the other family");
      f.nameServers.push_back(s.ToString());
    }
    return {};
  });
}

}  // namespace platform::model
