#include "platform/wireguard/uapi.h"

#include <charconv>

#include "base/encoding.h"

namespace platform::wireguard {
namespace {

base::Result<Key> parseKey(std::string_view value, std::string_view name) {
  auto bytes = base::HexDecode(value);
  if (!bytes || bytes->size() != 32) {
    if (bytes) base::SecureWipe(*bytes);
    return base::Fail("wireguard: invalid " + std::string(name));
  }
  auto key = base::ToBytes<32>(*bytes);
  base::SecureWipe(*bytes);
  return *key;
}

base::Result<uint16_t> parseU16(std::string_view value, std::string_view name) {
  unsigned v = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
  if (value.empty() || ec != std::errc() || end != value.data() + value.size() || v > 65535) {
    return base::Fail("wireguard: invalid " + std::string(name));
  }
  return static_cast<uint16_t>(v);
}

base::Result<void> parseTrue(std::string_view value, std::string_view name, bool& out) {
  if (value == "true") {
    out = true;
    return {};
  }
  if (value == "false") {
    out = false;
    return {};
  }
  return base::Fail("wireguard: invalid " + std::string(name));
}

base::Result<void> applyPeerLine(PeerChange& peer, std::string_view key, std::string_view value) {
  if (key == "remove") return parseTrue(value, key, peer.remove);
  if (key == "update_only") return parseTrue(value, key, peer.updateOnly);
  if (key == "preshared_key") {
    auto k = parseKey(value, key);
    if (!k) return base::Fail(k.error());
    peer.presharedKey = *k;
    return {};
  }
  if (key == "endpoint") {
    peer.endpoint = std::string(value);
    return {};
  }
  if (key == "persistent_keepalive_interval") {
    auto v = parseU16(value, key);
    if (!v) return base::Fail(v.error());
    peer.persistentKeepalive = *v;
    return {};
  }
  if (key == "replace_allowed_ips") return parseTrue(value, key, peer.replaceAllowedIps);
  if (key == "allowed_ip") {
    auto p = base::ParsePrefix(value);
    if (!p) return base::Fail("wireguard: invalid allowed_ip");
    peer.allowedIps.push_back(*p);
    return {};
  }
  if (key == "protocol_version") {
    if (value != "1") return base::Fail("wireguard: invalid protocol_version");
    return {};
  }
  return base::Fail("wireguard: unknown configuration key");
}

}  // namespace

PeerChange::~PeerChange() {
  base::SecureWipe(publicKey);
  if (presharedKey) base::SecureWipe(*presharedKey);
}

ConfigChange::~ConfigChange() {
  if (privateKey) base::SecureWipe(*privateKey);
}

base::Result<ConfigChange> ParseSet(std::string_view text) {
  ConfigChange change;
  PeerChange* peer = nullptr;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.empty()) continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return base::Fail("wireguard: malformed configuration line");
    std::string_view key = line.substr(0, eq);
    std::string_view value = line.substr(eq + 1);
    if (key == "public_key") {
      auto k = parseKey(value, key);
      if (!k) return base::Fail(k.error());
      peer = &change.peers.emplace_back();
      peer->publicKey = *k;
      continue;
    }
    if (peer) {
      if (auto ok = applyPeerLine(*peer, key, value); !ok) return base::Fail(ok.error());
      continue;
    }
    if (key == "private_key") {
      auto k = parseKey(value, key);
      if (!k) return base::Fail(k.error());
      change.privateKey = *k;
    } else if (key == "listen_port") {
      auto v = parseU16(value, key);
      if (!v) return base::Fail(v.error());
      change.listenPort = *v;
    } else if (key == "replace_peers") {
      if (auto ok = parseTrue(value, key, change.replacePeers); !ok) return base::Fail(ok.error());
    } else if (key == "fwmark") {
      // Marks are a Linux routing detail this device has no use for; accept and ignore.
    } else {
      return base::Fail("wireguard: unknown configuration key");
    }
  }
  return change;
}

std::string KeyHex(const Key& key) { return base::HexEncode(base::AsView(key)); }

}  // namespace platform::wireguard
