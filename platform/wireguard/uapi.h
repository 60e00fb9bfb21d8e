#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/wireguard/address.h"
#include "platform/wireguard/noise.h"

namespace platform::wireguard {

// One peer's part of a "set" text of the WireGuard userspace configuration protocol.
struct PeerChange {
  Key publicKey{};
  bool remove = false;
  bool updateOnly = false;
  std::optional<Key> presharedKey;
  std::optional<std::string> endpoint;  // read by the device's carrier
  std::optional<uint16_t> persistentKeepalive;
  bool replaceAllowedIps = false;
  std::vector<Prefix> allowedIps;

  ~PeerChange();
};

// A whole "set" text, read before anything is applied so a bad line changes nothing.
struct ConfigChange {
  std::optional<Key> privateKey;  // all zeros removes the key
  std::optional<uint16_t> listenPort;
  bool replacePeers = false;
  std::vector<PeerChange> peers;

  ~ConfigChange();
};

// Errors name the offending key at most, never a value.
base::Result<ConfigChange> ParseSet(std::string_view text);

// A key as 64 lower-case hex digits, the protocol's form.
std::string KeyHex(const Key& key);

}  // namespace platform::wireguard
