// Configuration: Set reads a whole "set" text first (ParseSet), then applies it under the lock;
// a keep-alive turned on for a running device is sent at once. Get writes the "get" text;
// Counters reads the traffic figures without making any key text.

#include "platform/wireguard/device.h"

#include "platform/wireguard/peer.h"

namespace platform::wireguard {

base::Result<void> Device::Set(std::string_view text) {
  auto change = ParseSet(text);
  if (!change) return base::Fail(change.error());
  Effects fx;
  base::Result<void> result;
  {
    std::lock_guard lock(mu_);
    now_ = options_.clock->Now();
    std::vector<Key> keepaliveTurnedOn;
    result = apply(*change, keepaliveTurnedOn);
    // A peer whose keep-alive was just turned on hears from a running device at once.
    if (result && up_) {
      for (const Key& k : keepaliveTurnedOn) {
        if (auto it = peers_.find(k); it != peers_.end()) sendKeepalive(*it->second, fx);
      }
    }
  }
  flush(fx);
  return result;
}

base::Result<void> Device::apply(const ConfigChange& change, std::vector<Key>& keepaliveTurnedOn) {
  std::vector<std::optional<Endpoint>> endpoints;
  for (const auto& pc : change.peers) {
    if (!pc.endpoint) {
      endpoints.emplace_back();
      continue;
    }
    auto ep = options_.bind->ParseEndpoint(*pc.endpoint);
    if (!ep) return base::Fail("wireguard: invalid endpoint");
    endpoints.emplace_back(*ep);
  }
  if (change.privateKey) setPrivateKey(*change.privateKey);
  if (change.listenPort && !up_) listenPort_ = *change.listenPort;
  if (change.replacePeers) {
    while (!peers_.empty()) removePeer(peers_.begin()->first);
  }
  for (size_t i = 0; i < change.peers.size(); ++i) {
    const PeerChange& pc = change.peers[i];
    if (hasPrivateKey_ && pc.publicKey == local_.publicKey) continue;
    if (pc.remove) {
      removePeer(pc.publicKey);
      continue;
    }
    auto it = peers_.find(pc.publicKey);
    if (it == peers_.end()) {
      if (pc.updateOnly) continue;
      auto peer = std::make_unique<Peer>();
      peer->id = nextPeerId_++;
      peer->publicKey = pc.publicKey;
      peer->cookie.Init(pc.publicKey);
      it = peers_.emplace(pc.publicKey, std::move(peer)).first;
    }
    Peer& peer = *it->second;
    if (pc.presharedKey) peer.presharedKey = *pc.presharedKey;
    if (endpoints[i]) peer.endpoint = endpoints[i];
    if (pc.replaceAllowedIps) allowedIps_.RemovePeer(peer.id);
    for (const auto& prefix : pc.allowedIps) allowedIps_.Insert(prefix, peer.id);
    if (pc.persistentKeepalive) {
      if (peer.keepalive == 0 && *pc.persistentKeepalive > 0) keepaliveTurnedOn.push_back(peer.publicKey);
      peer.keepalive = *pc.persistentKeepalive;
      if (peer.keepalive == 0) peer.persistentAt.reset();
    }
  }
  return {};
}

void Device::setPrivateKey(const Key& key) {
  if (key == Key{}) {
    base::SecureWipe(local_.privateKey);
    base::SecureWipe(local_.publicKey);
    hasPrivateKey_ = false;
  } else {
    Key pub = base::X25519PublicFromPrivate(key);
    if (hasPrivateKey_ && pub == local_.publicKey) return;
    local_.privateKey = key;
    base::X25519Clamp(local_.privateKey);
    local_.publicKey = pub;
    hasPrivateKey_ = true;
    removePeer(pub);
  }
  cookies_.Init(local_.publicKey);
  // Sessions made under the old key are no longer ours.
  for (auto& [_, peer] : peers_) zeroKeys(*peer);
}

void Device::removePeer(const Key& publicKey) {
  auto it = peers_.find(publicKey);
  if (it == peers_.end()) return;
  zeroKeys(*it->second);
  allowedIps_.RemovePeer(it->second->id);
  peers_.erase(it);
}

std::string Device::Get() const {
  std::lock_guard lock(mu_);
  std::string out;
  // Room for every line up front, so that no buffer holding key text is left behind by growth.
  size_t room = 256;
  for (const auto& [_, peer] : peers_) room += 512 + 64 * allowedIps_.Of(peer->id).size();
  out.reserve(room);
  auto line = [&](std::string_view key, std::string_view value) {
    out.append(key).append("=").append(value).append("\n");
  };
  auto keyLine = [&](std::string_view key, const Key& k) {
    std::string hex = KeyHex(k);
    line(key, hex);
    base::SecureWipe(hex);
  };
  if (hasPrivateKey_) keyLine("private_key", local_.privateKey);
  if (listenPort_ != 0) line("listen_port", std::to_string(listenPort_));
  for (const auto& [_, peer] : peers_) {
    keyLine("public_key", peer->publicKey);
    keyLine("preshared_key", peer->presharedKey);
    line("protocol_version", "1");
    if (peer->endpoint) line("endpoint", peer->endpoint->ToString());
    bool shook = !peer->lastHandshake.IsZero();
    line("last_handshake_time_sec", std::to_string(shook ? peer->lastHandshake.Unix() : 0));
    line("last_handshake_time_nsec", std::to_string(shook ? peer->lastHandshake.Nanos() : 0));
    line("tx_bytes", std::to_string(peer->txBytes));
    line("rx_bytes", std::to_string(peer->rxBytes));
    line("persistent_keepalive_interval", std::to_string(peer->keepalive));
    for (const auto& prefix : allowedIps_.Of(peer->id)) line("allowed_ip", prefix.ToString());
  }
  return out;
}

Device::Traffic Device::Counters() const {
  std::lock_guard lock(mu_);
  Traffic t;
  for (const auto& [_, peer] : peers_) {
    t.received += peer->rxBytes;
    t.sent += peer->txBytes;
    if (peer->lastHandshake > t.lastHandshake) t.lastHandshake = peer->lastHandshake;
  }
  return t;
}

}  // namespace platform::wireguard
