#include "relay/frame.h"

#include <array>
#include <cstring>

namespace relay {
namespace {

constexpr const char* kSizeOutOfRange = "relay: packet size out of range";
// Many full frames: what a fast server sends between two reads.
constexpr size_t kReadBuffer = 64 * 1024;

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

base::Result<> AppendFrame(std::vector<uint8_t>& out, std::span<const uint8_t> packet) {
  if (packet.empty() || packet.size() > kMaxPacket) return base::Fail(kSizeOutOfRange);
  out.push_back(static_cast<uint8_t>(packet.size() >> 8));
  out.push_back(static_cast<uint8_t>(packet.size() & 0xff));
  out.insert(out.end(), packet.begin(), packet.end());
  return {};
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

FrameReader::FrameReader(platform::Reader& r) : r_(r), buf_(kReadBuffer) {}

base::Result<bool> FrameReader::fill(size_t need) {
  while (buffered() < need) {
    if (start_ + need > buf_.size()) {
      std::memmove(buf_.data(), buf_.data() + start_, buffered());
      end_ -= start_;
      start_ = 0;
    }
    auto n = r_.Read(std::span<uint8_t>(buf_.data() + end_, buf_.size() - end_));
    if (!n) return base::Fail(n.error());
    if (*n == 0) return false;
    end_ += *n;
  }
  return true;
}

base::Result<size_t> FrameReader::Next(std::span<uint8_t> buf) {
  auto head = fill(2);
  if (!head) return base::Fail(head.error());
  if (!*head) return base::Fail(buffered() == 0 ? platform::EndOfStreamError() : platform::UnexpectedEndError());
  size_t n = static_cast<size_t>(buf_[start_]) << 8 | buf_[start_ + 1];
  if (n == 0 || n > kMaxPacket || n > buf.size()) {
    start_ += 2;
    return base::Fail(kSizeOutOfRange);
  }
  // The length stays buffered until the body is here too, so a time-out loses nothing.
  auto whole = fill(2 + n);
  if (!whole) return base::Fail(whole.error());
  if (!*whole) {
    start_ = end_;
    return base::Fail(platform::UnexpectedEndError());
  }
  std::memcpy(buf.data(), buf_.data() + start_ + 2, n);
  start_ += 2 + n;
  return n;
}

}  // namespace relay
