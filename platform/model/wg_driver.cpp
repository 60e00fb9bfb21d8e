#include "platform/model/wg_driver.h"

#include <algorithm>

#include "base/encoding.h"
#include "platform/model/wg_tun.h"

namespace platform::model {
namespace {

// Interface numbers as Windows makes them for a virtual adapter: the type in the top bits,
// the adapter's index below.
constexpr uint64_t kVirtualType = 53;
uint64_t luidOf(uint64_t index) { return kVirtualType << 48 | (index & 0xffffff) << 24; }

base::Error gone() { return base::Error("wireguard: the adapter was removed"); }

class ModelWgAdapter final : public WgAdapter {
 public:
  ModelWgAdapter(StandInPc pc, const base::Clock& clock, uint64_t luid, std::string netns)
      : pc_(std::move(pc)), clock_(clock), luid_(luid), netns_(std::move(netns)) {}
  ~ModelWgAdapter() override {
    tun_.reset();
    base::SecureWipe(config_.privateKey);
    for (auto& p : config_.peers) base::SecureWipe(p.presharedKey);
    (void)ChangeNetwork(pc_, [&](NetworkRecord& n) -> base::Result<> {
      std::erase_if(n.adapters, [&](const AdapterRecord& a) { return a.luid == luid_; });
      return {};
    });
  }

  uint64_t Luid() const override { return luid_; }

  base::Result<> SetConfiguration(const WgInterface& c) override {
    for (const auto& p : c.peers) {
      if (!(p.flags & kWgHasPublicKey)) return base::Fail("wireguard: a peer without a public key");
    }
    WgInterface next = config_;
    if (c.flags & kWgHasPrivateKey) next.privateKey = c.privateKey;
    if (c.flags & kWgHasListenPort) next.listenPort = c.listenPort;
    if (c.flags & kWgReplacePeers) next.peers.clear();
    for (const auto& p : c.peers) {
      auto same = std::ranges::find_if(next.peers, [&](const WgPeer& q) { return q.publicKey == p.publicKey; });
      WgPeer& into = same == next.peers.end() ? next.peers.emplace_back() : *same;
      into.publicKey = p.publicKey;
      if (p.flags & kWgHasPresharedKey) into.presharedKey = p.presharedKey;
      if (p.flags & kWgHasKeepalive) into.keepalive = p.keepalive;
      if (p.flags & kWgHasEndpoint) into.endpoint = p.endpoint;
      if (p.flags & kWgReplaceAllowed) into.allowed.clear();
      into.allowed.insert(into.allowed.end(), p.allowed.begin(), p.allowed.end());
      into.flags = p.flags;
    }
    if (tun_) {
      if (auto r = tun_->Configure(next); !r) return r;
    }
    auto r = ChangeNetwork(pc_, [&](NetworkRecord& n) -> base::Result<> {
      auto* a = AdapterByLuid(n, luid_);
      if (!a) return base::Fail(gone());
      a->publicKey = base::Base64Encode(base::AsView(base::X25519PublicFromPrivate(next.privateKey)));
      base::List<PeerRecord> peers;
      for (const auto& p : next.peers) {
        PeerRecord rec;
        rec.publicKey = base::Base64Encode(base::AsView(p.publicKey));
        rec.presharedKey = p.presharedKey != base::Key32{};
        rec.endpoint = p.endpoint.address.Valid() ? p.endpoint.ToString() : "";
        rec.keepalive = p.keepalive;
        for (const auto& allowed : p.allowed) rec.allowed.push_back(allowed.ToString());
        peers.push_back(std::move(rec));
      }
      a->peers = std::move(peers);
      return {};
    });
    if (!r) return r;
    base::SecureWipe(config_.privateKey);
    config_ = std::move(next);
    return {};
  }

  base::Result<WgInterface> GetConfiguration() override {
    WgInterface out = config_;
    if (tun_) {
      tun_->Counters(out);
      return out;
    }
    auto r = ChangeNetwork(pc_, [&](NetworkRecord& n) -> base::Result<> {
      auto* a = AdapterByLuid(n, luid_);
      if (!a) return base::Fail(gone());
      for (size_t i = 0; i < out.peers.size() && i < a->peers.size(); ++i) {
        out.peers[i].rxBytes = a->peers[i].rx;
        out.peers[i].txBytes = a->peers[i].tx;
        out.peers[i].lastHandshake = a->peers[i].handshake;
      }
      return {};
    });
    if (!r) return base::Fail(r.error());
    return out;
  }

  base::Result<> SetUp(bool up) override {
    if (up && !tun_ && !netns_.empty() && TunAllowed()) {
      auto t = StartTun(netns_, clock_, config_);
      if (!t) return base::Fail(t.error());
      tun_ = std::move(*t);
    }
    if (!up) tun_.reset();
    return ChangeNetwork(pc_, [&](NetworkRecord& n) -> base::Result<> {
      auto* a = AdapterByLuid(n, luid_);
      if (!a) return base::Fail(gone());
      a->up = up;
      a->netns = tun_ ? netns_ : "";
      a->tun = tun_ ? tun_->Name() : "";
      return {};
    });
  }

 private:
  StandInPc pc_;
  const base::Clock& clock_;
  uint64_t luid_;
  std::string netns_;
  WgInterface config_;
  std::unique_ptr<LiveTunnel> tun_;
};

}  // namespace

ModelWgDriver::ModelWgDriver(StandInPc pc, const base::Clock& clock, ProcessOwner owner)
    : pc_(std::move(pc)), clock_(clock), owner_(owner) {}

base::Result<> ModelWgDriver::Load() {
  bool missing = false;
  auto r = ChangeNetwork(pc_, [&](NetworkRecord& n) -> base::Result<> {
    missing = n.driverMissing;
    return {};
  });
  if (!r) return r;
  if (missing) return base::Fail("wireguard.dll: The specified module could not be found.");
  return {};
}

base::Result<std::unique_ptr<WgAdapter>> ModelWgDriver::CreateAdapter(std::string_view name,
                                                                      std::string_view tunnelType,
                                                                      const Guid& requested) {
  uint64_t luid = 0;
  std::string netns;
  auto r = ChangeNetwork(pc_, [&](NetworkRecord& n) -> base::Result<> {
    if (n.driverMissing) return base::Fail("wireguard: the driver is not installed");
    for (const auto& a : n.adapters) {
      if (a.id == requested.ToString()) {
        return base::Fail("wireguard: an adapter with the identifier " + a.id + " exists already");
      }
    }
    AdapterRecord a;
    a.luid = luid = luidOf(n.nextIndex++);
    a.name = std::string(name);
    a.type = std::string(tunnelType);
    a.id = requested.ToString();
    a.pid = owner_.pid;
    a.started = owner_.started;
    n.adapters.push_back(std::move(a));
    netns = n.netns;
    return {};
  });
  if (!r) return base::Fail(r.error());
  return std::unique_ptr<WgAdapter>(std::make_unique<ModelWgAdapter>(pc_, clock_, luid, netns));
}

base::Result<> ModelWgDriver::SetMissing(bool missing) {
  return ChangeNetwork(pc_, [&](NetworkRecord& n) -> base::Result<> {
    n.driverMissing = missing;
    return {};
  });
}

base::Result<> ModelWgDriver::SetNamespace(std::string netns) {
  if (!netns.empty() && !PlainNamespaceName(netns)) return base::Fail("wireguard: bad namespace name " + netns);
  return ChangeNetwork(pc_, [&](NetworkRecord& n) -> base::Result<> {
    n.netns = netns;
    return {};
  });
}

base::Result<> ModelWgDriver::SetCounters(uint64_t luid, uint64_t handshake, uint64_t rx, uint64_t tx) {
  return ChangeNetwork(pc_, [&](NetworkRecord& n) -> base::Result<> {
    auto* a = AdapterByLuid(n, luid);
    if (!a) return base::Fail(base::NotFound("wireguard: no adapter with that number"));
    if (a->peers.empty()) return base::Fail("wireguard: the adapter has no peer");
    a->peers[0].handshake = handshake;
    a->peers[0].rx = rx;
    a->peers[0].tx = tx;
    return {};
  });
}

base::Result<NetworkRecord> ModelWgDriver::State() {
  NetworkRecord out;
  auto r = ChangeNetwork(pc_, [&](NetworkRecord& n) -> base::Result<> {
    out = n;
    return {};
  });
  if (!r) return base::Fail(r.error());
  return out;
}

}  // namespace platform::model
