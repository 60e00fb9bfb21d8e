#pragma once

// A peer's state as the device's files share it: its sessions, what waits for a session, its
// timers and its counters. Only the device's own files include this.

#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "base/crypto.h"
#include "base/time.h"
#include "platform/wireguard/address.h"
#include "platform/wireguard/cookie.h"
#include "platform/wireguard/noise.h"
#include "platform/wireguard/replay.h"
#include "platform/wireguard/tai64n.h"

namespace platform::wireguard {

// One session's keys and counters.
struct Keypair {
  SessionKeys keys;
  uint32_t localIndex = 0;
  uint32_t remoteIndex = 0;
  base::Time created;
  bool initiator = false;
  uint64_t sendCounter = 0;
  ReplayWindow replay;
};

struct Peer {
  uint64_t id = 0;
  Key publicKey{};
  Key presharedKey{};
  std::optional<Endpoint> endpoint;
  uint16_t keepalive = 0;
  CookieSender cookie;

  std::optional<InitiatorHandshake> pending;
  Timestamp lastTimestamp{};
  std::optional<base::Time> lastInitiationConsumed;
  std::optional<base::Time> lastInitiationSent;
  std::unique_ptr<Keypair> previous, current, next;
  std::deque<std::string> staged;

  // Timer deadlines; empty when the timer is not running.
  std::optional<base::Time> retransmitAt, keepaliveAt, newHandshakeAt, zeroKeysAt, persistentAt;
  int attempts = 0;
  bool needAnotherKeepalive = false;
  bool sentLastMinuteHandshake = false;

  base::Time lastHandshake;
  uint64_t txBytes = 0;
  uint64_t rxBytes = 0;

  ~Peer() {
    base::SecureWipe(presharedKey);
    cookie.Wipe();
  }
};

// The nonce of a transport message: four zero bytes, then the counter little-endian.
inline base::AeadNonce TransportNonce(uint64_t counter) {
  base::AeadNonce n{};
  for (int i = 0; i < 8; ++i) n[4 + i] = static_cast<uint8_t>(counter >> (8 * i));
  return n;
}

}  // namespace platform::wireguard
