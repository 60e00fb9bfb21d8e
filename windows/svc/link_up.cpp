// Bringing the tunnel up: the profile is checked first, then the adapter is made, handed its
// configuration, switched on and given its addresses, default routes, metric, packet size and
// name servers. Any failure after the adapter exists closes it again.

#include "base/encoding.h"
#include "windows/svc/link.h"

namespace windows::svc {
namespace {

constexpr std::string_view kDamagedKey = "a key in the VPN profile is damaged";

base::Result<base::Key32> key(std::string_view text) {
  auto bytes = base::Base64Decode(text);
  if (!bytes || bytes->size() != 32) return base::Fail(base::Damaged(std::string(kDamagedKey)));
  base::Key32 k;
  std::copy(bytes->begin(), bytes->end(), k.begin());
  base::SecureWipe(*bytes);
  return k;
}

platform::Prefix everything(bool v6) { return *platform::ParsePrefix(v6 ? "::/0" : "0.0.0.0/0"); }

base::Result<> setEndpoint(platform::WgPeer& peer, const platform::AddrPort& endpoint) {
  if (!endpoint.address.Valid()) return base::Fail("no address");
  peer.endpoint = endpoint;
  peer.flags |= platform::kWgHasEndpoint;
  return {};
}

base::Error step(std::string_view what, const base::Error& cause) { return base::Wrap(what, cause); }

}  // namespace

base::Result<> Link::Up(const engine::tunnel::Config& config) {
  std::lock_guard lock(mu_);
  if (ad_) return {};
  auto made = up(config);
  if (!made) return base::Fail(made.error());
  ad_ = std::move(*made);
  return {};
}

base::Result<std::unique_ptr<platform::WgAdapter>> Link::up(const engine::tunnel::Config& config) {
  if (auto loaded = driver_->Load(); !loaded) {
    return base::Fail(base::NotInstalled("the WireGuard driver is not available (" + loaded.error().What() + ")"));
  }
  platform::WgInterface iface;
  iface.flags = platform::kWgHasPrivateKey | platform::kWgReplacePeers;
  auto priv = key(config.PrivateKey);
  if (!priv) return base::Fail(priv.error());
  iface.privateKey = *priv;
  platform::WgPeer peer;
  peer.flags = platform::kWgHasPublicKey | platform::kWgReplaceAllowed;
  auto pub = key(config.PublicKey);
  if (!pub) return base::Fail(pub.error());
  peer.publicKey = *pub;
  auto endpoint = platform::ParseAddrPort(config.Endpoint);
  if (!endpoint) return base::Fail(base::Damaged("the server address in the VPN profile is damaged"));
  std::vector<platform::Prefix> addresses;
  for (const auto& text : config.Addresses) {
    auto p = platform::ParsePrefix(text);  // a bare address stands for itself alone
    if (!p) return base::Fail(base::Damaged("this PC's address in the VPN profile is damaged"));
    addresses.push_back(*p);
  }

  auto ad = driver_->CreateAdapter(kAdapterName, kTunnelType, AdapterId());
  if (!ad) return base::Fail(step("the tunnel adapter could not be made", ad.error()));
  // From here a failure returns before the adapter is kept, which closes it.
  auto& adapter = **ad;
  if (!config.PresharedKey.empty()) {
    auto psk = key(config.PresharedKey);
    if (!psk) return base::Fail(step("profile", psk.error()));
    peer.presharedKey = *psk;
    peer.flags |= platform::kWgHasPresharedKey;
  }
  if (config.Keepalive > 0) {
    peer.keepalive = static_cast<uint16_t>(std::min<int64_t>(config.Keepalive, 65535));
    peer.flags |= platform::kWgHasKeepalive;
  }
  if (auto r = setEndpoint(peer, *endpoint); !r) return base::Fail(step("server address", r.error()));
  peer.allowed = {everything(false), everything(true)};
  iface.peers = {peer};
  auto set = adapter.SetConfiguration(iface);
  base::SecureWipe(iface.privateKey);
  base::SecureWipe(iface.peers.front().presharedKey);
  if (!set) return base::Fail(step("the driver refused the profile", set.error()));
  if (auto r = adapter.SetUp(true); !r) return base::Fail(step("the tunnel could not be switched on", r.error()));
  uint64_t luid = adapter.Luid();
  if (auto r = ip_->SetAddresses(luid, addresses); !r) {
    return base::Fail(step("this PC's tunnel address could not be set", r.error()));
  }
  if (auto r = ip_->AddRoute(luid, everything(false), platform::Address::V4({0, 0, 0, 0}), 0); !r) {
    return base::Fail(step("the route into the tunnel could not be set", r.error()));
  }
  (void)ip_->AddRoute(luid, everything(true), platform::Address::V6({}), 0);
  platform::InterfaceSettings settings{false, 0, config.MTU > 0 ? static_cast<uint32_t>(config.MTU) : 0};
  for (auto family : {platform::IpFamily::V4, platform::IpFamily::V6}) (void)ip_->SetInterface(luid, family, settings);
  std::vector<platform::Address> servers;
  for (const auto& text : config.DNS) {
    if (auto a = platform::ParseAddress(text); a && a->IsV4()) servers.push_back(*a);
  }
  if (!servers.empty()) {
    if (auto r = ip_->SetNameServers(luid, platform::IpFamily::V4, servers); !r) {
      return base::Fail(step("the tunnel's name server could not be set", r.error()));
    }
  }
  return std::move(*ad);
}

}  // namespace windows::svc
