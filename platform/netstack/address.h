#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace platform::netstack {

// An IPv4 or IPv6 address, kept as its bytes in network order.
class Address {
 public:
  Address() = default;  // 0.0.0.0

  static Address V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
  // Sixteen bytes in network order.
  static Address V6(const std::array<uint8_t, 16>& bytes);
  // Dotted IPv4 ("10.8.0.2") or IPv6 text ("fd00::2", "::ffff:10.0.0.1"); no prefix length, no zone.
  static base::Result<Address> Parse(std::string_view text);

  bool Is4() const { return !v6_; }
  // 4 or 16 bytes.
  std::span<const uint8_t> Bytes() const { return {bytes_.data(), v6_ ? 16u : 4u}; }
  // Dotted IPv4 or the shortest IPv6 form.
  std::string String() const;

  bool operator==(const Address& o) const = default;

 private:
  bool v6_ = false;
  std::array<uint8_t, 16> bytes_{};
};

// A numeric address and a port 1..65535 joined by a colon, an IPv6 address in square brackets:
// "10.8.0.1:443", "[fd00::1]:443".
base::Result<std::pair<Address, uint16_t>> ParseAddressPort(std::string_view text);

}  // namespace platform::netstack
