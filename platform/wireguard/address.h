#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace platform::wireguard {

// A numeric IPv4 or IPv6 address. IPv4 uses the first four bytes.
struct Address {
  std::array<uint8_t, 16> bytes{};
  bool v6 = false;

  size_t Size() const { return v6 ? 16 : 4; }
  std::string ToString() const;
  bool operator==(const Address&) const = default;
};

// An address and a UDP port: where datagrams go and come from.
struct Endpoint {
  Address address;
  uint16_t port = 0;

  // "192.0.2.1:51820" or "[2001:db8::1]:51820".
  std::string ToString() const;
  bool operator==(const Endpoint&) const = default;
};

// An address range as in allowed IPs: "10.0.0.0/8", "::/0". Bits past the length are zero.
struct Prefix {
  Address address;
  int bits = 0;

  bool Contains(const Address& a) const;
  std::string ToString() const;
  bool operator==(const Prefix&) const = default;
};

base::Result<Address> ParseAddress(std::string_view text);
// Numeric address and port only; a host name is refused.
base::Result<Endpoint> ParseEndpoint(std::string_view text);
// An address without a length is a single host (/32 or /128).
base::Result<Prefix> ParsePrefix(std::string_view text);

// The destination and source of an IP packet, or an error for a packet too short or of
// another version.
base::Result<Address> PacketDestination(std::string_view packet);
base::Result<Address> PacketSource(std::string_view packet);

}  // namespace platform::wireguard
