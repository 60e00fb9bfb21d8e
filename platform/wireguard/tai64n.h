#pragma once

#include <array>
#include <cstdint>

#include "base/time.h"

namespace platform::wireguard {

using Timestamp = std::array<uint8_t, 12>;

// TAI64N as the handshake carries it: big-endian seconds from the TAI64 base and
// nanoseconds. The nanoseconds are rounded down to about 16 ms so the stamp does not
// give away the sender's exact clock.
Timestamp Tai64n(base::Time t);

// Stamps compare as big-endian numbers.
inline bool After(const Timestamp& a, const Timestamp& b) { return a > b; }

}  // namespace platform::wireguard
