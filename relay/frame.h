#pragma once

// WireGuard packets over one TCP stream: each packet travels as a frame, a 2-byte big-endian
// length followed by the packet, with frames following each other directly.

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.h"
#include "platform/conn.h"

namespace relay {

// The largest packet a frame carries; the smallest is one byte.
inline constexpr size_t kMaxPacket = 2048;

// Writes one frame with a single Write call. An empty packet or one above kMaxPacket fails
// with "relay: packet size out of range" and writes nothing.
base::Result<> WriteFrame(platform::Writer& w, std::span<const uint8_t> packet);

// Reads one frame into the front of `buf` and returns the packet's size. A length of 0,
// above kMaxPacket or above the buffer fails with "relay: packet size out of range" (the two
// length bytes are consumed). A stream that ends before a frame begins gives an end of
// stream (IsEndOfStream); one that ends inside a frame, an unexpected end (IsUnexpectedEnd);
// other reading errors come back unchanged, time-outs and closes with their kinds.
base::Result<size_t> ReadFrame(platform::Reader& r, std::span<uint8_t> buf);

}  // namespace relay
