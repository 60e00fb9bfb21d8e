#pragma once

#include <string>
#include <string_view>

#include "base/crypto.h"
#include "base/error.h"
#include "platform/wireguard/tai64n.h"

namespace platform::wireguard {

using Key = base::Key32;

// The Noise_IKpsk2_25519_ChaChaPoly_BLAKE2s handshake of the WireGuard whitepaper, section 5.4.
// These functions build and read the two handshake messages without their MACs (cookie.h adds
// and checks those); the device keeps the state between them.

// The hash and chaining key as they stand after one step of the handshake.
struct NoiseState {
  Key hash{};
  Key chainKey{};
  ~NoiseState() { Wipe(); }
  void Wipe();
};

// The initiator's memory between sending the initiation and reading the response.
struct InitiatorHandshake {
  NoiseState noise;
  Key ephemeralPrivate{};
  uint32_t localIndex = 0;
  ~InitiatorHandshake() { base::SecureWipe(ephemeralPrivate); }
};

// What a responder learned from an initiation.
struct ReceivedInitiation {
  NoiseState noise;
  Key remoteStatic{};
  Key remoteEphemeral{};
  uint32_t remoteIndex = 0;
  Timestamp timestamp{};
};

// Transport keys; the initiator's send key is the responder's receive key.
struct SessionKeys {
  Key send{};
  Key receive{};
  ~SessionKeys() {
    base::SecureWipe(send);
    base::SecureWipe(receive);
  }
};

struct LocalIdentity {
  Key privateKey{};
  Key publicKey{};
};

// Writes an initiation (mac1 and mac2 left zero) and fills `state`.
base::Result<std::string> CreateInitiation(const LocalIdentity& local, const Key& remoteStatic,
                                           const Key& ephemeralPrivate, uint32_t localIndex, const Timestamp& timestamp,
                                           InitiatorHandshake& state);
// Reads an initiation addressed to `local`; the sender's static key comes out of it.
base::Result<ReceivedInitiation> ConsumeInitiation(std::string_view msg, const LocalIdentity& local);

// Writes the response to `initiation` (MACs left zero) and derives the responder's keys.
base::Result<std::string> CreateResponse(ReceivedInitiation& initiation, const Key& ephemeralPrivate,
                                         uint32_t localIndex, const Key& presharedKey, SessionKeys& keys);
// Reads a response to `state`; on success gives the initiator's keys and the responder's index.
base::Result<void> ConsumeResponse(std::string_view msg, InitiatorHandshake& state, const LocalIdentity& local,
                                   const Key& presharedKey, SessionKeys& keys, uint32_t& remoteIndex);

// HASH(label || key): the MAC key for mac1 ("mac1----") and the cookie sealing key ("cookie--").
Key LabelHash(std::string_view label, const Key& publicKey);

}  // namespace platform::wireguard
