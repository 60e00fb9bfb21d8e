// What the files of the connection block share: its limits and sequence-space arithmetic.

#pragma once

#include <cstdint>

#include "base/time.h"
#include "platform/netstack/tcp_segment.h"

namespace platform::netstack::tcb_common {

using namespace std::chrono_literals;

// Room for a few milliseconds of a fast link; a peer without window scaling sees at most 64 KiB of it.
inline constexpr uint32_t kRecvCapacity = 4u << 20;
inline constexpr uint32_t kMaxWindowField = 65535;
inline constexpr base::Duration kInitialRto = 1s;
inline constexpr base::Duration kClockGranularity = 10ms;
inline constexpr base::Duration kAbandonedFinWait = 60s;
inline constexpr uint32_t kMaxCwnd = 1u << 30;

// The smallest shift that lets the window field announce the whole receive buffer.
inline constexpr uint8_t scaleFor(uint32_t capacity) {
  uint8_t shift = 0;
  while ((kMaxWindowField << shift) < capacity && shift < kMaxWindowScale) ++shift;
  return shift;
}

inline constexpr uint8_t kOwnScale = scaleFor(kRecvCapacity);

// a - b in sequence space.
constexpr int32_t seqDiff(uint32_t a, uint32_t b) { return int32_t(a - b); }

constexpr bool seqBefore(uint32_t a, uint32_t b) { return seqDiff(a, b) < 0; }

}  // namespace platform::netstack::tcb_common
