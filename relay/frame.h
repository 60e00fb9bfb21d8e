#pragma once

// WireGuard packets over one TCP stream: each packet travels as a frame, a 2-byte big-endian
// length followed by the packet, with frames following each other directly.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "platform/conn.h"

namespace relay {

// The largest packet a frame carries; the smallest is one byte.
inline constexpr size_t kMaxPacket = 2048;

// Writes one frame with a single Write call. An empty packet or one above kMaxPacket fails
// with "relay: packet size out of range" and writes nothing.
base::Result<> WriteFrame(platform::Writer& w, std::span<const uint8_t> packet);

// Appends one frame to `out`, for a caller that writes several frames at once. Refuses the
// same packets as WriteFrame and then appends nothing.
base::Result<> AppendFrame(std::vector<uint8_t>& out, std::span<const uint8_t> packet);

// Reads one frame into the front of `buf` and returns the packet's size. A length of 0,
// above kMaxPacket or above the buffer fails with "relay: packet size out of range" (the two
// length bytes are consumed). A stream that ends before a frame begins gives an end of
// stream (IsEndOfStream); one that ends inside a frame, an unexpected end (IsUnexpectedEnd);
// other reading errors come back unchanged, time-outs and closes with their kinds.
base::Result<size_t> ReadFrame(platform::Reader& r, std::span<uint8_t> buf);

// Reads frames one after another from a stream through a buffer of its own, so that a run of
// frames costs one read of the stream instead of two per frame. Next() answers as ReadFrame
// does, errors included; after a time-out it takes up again where it stopped.
class FrameReader {
 public:
  explicit FrameReader(platform::Reader& r);
  base::Result<size_t> Next(std::span<uint8_t> buf);

 private:
  // Reads until `need` bytes are buffered; false: the stream ended first.
  base::Result<bool> fill(size_t need);
  size_t buffered() const { return end_ - start_; }

  platform::Reader& r_;
  std::vector<uint8_t> buf_;
  size_t start_ = 0;
  size_t end_ = 0;
};

}  // namespace relay
