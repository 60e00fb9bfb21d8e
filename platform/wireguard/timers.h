#pragma once

#include <cstdint>

#include "base/time.h"

namespace platform::wireguard {

// The protocol's limits and timers (whitepaper section 6).
inline constexpr uint64_t kRekeyAfterMessages = uint64_t{1} << 60;
inline constexpr uint64_t kRejectAfterMessages = ~uint64_t{0} - (uint64_t{1} << 13);
inline constexpr base::Duration kRekeyAfterTime = base::seconds(120);
inline constexpr base::Duration kRejectAfterTime = base::seconds(180);
inline constexpr base::Duration kRekeyAttemptTime = base::seconds(90);
inline constexpr base::Duration kRekeyTimeout = base::seconds(5);
inline constexpr base::Duration kKeepaliveTimeout = base::seconds(10);
inline constexpr base::Duration kRekeyTimeoutJitterMax = base::milliseconds(334);
// Retries after the first initiation before giving up: 90 s of attempts, one per 5 s.
inline constexpr int kMaxHandshakeRetries = 18;
// A responder takes at most one initiation from a peer per this interval.
inline constexpr base::Duration kInitiationRate = base::milliseconds(20);
// Packets held for a peer while its handshake runs; the oldest goes first when full.
inline constexpr size_t kMaxStagedPackets = 128;

}  // namespace platform::wireguard
