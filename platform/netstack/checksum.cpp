#include "platform/netstack/checksum.h"

#include <bit>
#include <cstring>

namespace platform::netstack {

void Checksum::Add(std::string_view bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t n = bytes.size();
  if (n == 0) return;
  if (odd_) {
    sum_ += *p++;
    --n;
    odd_ = false;
  }
  // Eight bytes at a time: as two big-endian 32-bit words, each the same modulo 0xffff as its two
  // 16-bit halves, which is all the folded sum keeps.
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
    sum_ += (v >> 32) + (v & 0xffffffffu);
  }
  for (; n >= 2; n -= 2, p += 2) sum_ += uint32_t(p[0]) << 8 | p[1];
  if (n == 1) {
    sum_ += uint32_t(*p) << 8;
    odd_ = true;
  }
}

void Checksum::Add16(uint16_t value) {
  const char bytes[2] = {char(value >> 8), char(value & 0xff)};
  Add(std::string_view(bytes, 2));
}

void Checksum::AddPseudoHeader(const Address& src, const Address& dst, uint8_t protocol, uint32_t length) {
  auto asText = [](std::span<const uint8_t> b) {
    return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
  };
  Add(asText(src.Bytes()));
  Add(asText(dst.Bytes()));
  if (src.IsV4()) {
    Add16(protocol);
    Add16(uint16_t(length));
  } else {
    Add16(uint16_t(length >> 16));
    Add16(uint16_t(length));
    Add16(0);
    Add16(protocol);
  }
}

uint16_t Checksum::Finish() const {
  uint64_t s = sum_;
  while (s >> 16) s = (s & 0xffff) + (s >> 16);
  return uint16_t(~s);
}

uint16_t InternetChecksum(std::string_view bytes) {
  Checksum c;
  c.Add(bytes);
  return c.Finish();
}

}  // namespace platform::netstack
