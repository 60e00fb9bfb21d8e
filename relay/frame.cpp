#include "relay/frame.h"

#include <array>
#include <cstring>

namespace relay {
namespace {

constexpr const char* kSizeOutOfRange = "relay: packet size out of range";

}  // namespace

base::Result<> WriteFrame(platform::Writer& w, std::span<const uint8_t> packet) {
  if (packet.empty() || packet.size() > kMaxPacket) return base::Fail(kSizeOutOfRange);
  // Length and packet go out together, so a frame never leaves in two pieces.
  std::array<uint8_t, kMaxPacket + 2> frame;
  frame[0] = static_cast<uint8_t>(packet.size() >> 8);
  frame[1] = static_cast<uint8_t>(packet.size() & 0xff);
  std::memcpy(frame.data() + 2, packet.data(), packet.size());
  return w.Write(std::span<const uint8_t>(frame.data(), packet.size() + 2));
}

base::Result<size_t> ReadFrame(platform::Reader& r, std::span<uint8_t> buf) {
  uint8_t head[2];
  if (auto got = platform::ReadFull(r, head); !got) return base::Fail(got.error());
  size_t n = static_cast<size_t>(head[0]) << 8 | head[1];
  if (n == 0 || n > kMaxPacket || n > buf.size()) return base::Fail(kSizeOutOfRange);
  if (auto got = platform::ReadFull(r, buf.first(n)); !got) {
    // The length was read, so any end now is inside the frame.
    if (got.error().IsEndOfStream()) return base::Fail(platform::UnexpectedEndError());
    return base::Fail(got.error());
  }
  return n;
}

}  // namespace relay
