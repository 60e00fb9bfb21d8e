#pragma once

// Numeric IP addresses and address-with-port texts, parsed and written without the
// system's resolver: a text is either an address or it is not, and host names never are.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// An IPv4 or IPv6 address; a default-made one is no address at all.
class Address {
 public:
  Address() = default;
  static Address V4(std::array<uint8_t, 4> bytes);
  static Address V6(std::array<uint8_t, 16> bytes);
  static Address Loopback4() { return V4({127, 0, 0, 1}); }

  bool Valid() const { return family_ != Family::None; }
  bool IsV4() const { return family_ == Family::V4; }
  bool IsV6() const { return family_ == Family::V6; }
  // 4 bytes for IPv4, 16 for IPv6, none for no address.
  std::span<const uint8_t> Bytes() const;
  // Dotted decimal, or the RFC 5952 form for IPv6 (lower case, longest zero run as "::").
  std::string ToString() const;

  bool operator==(const Address&) const = default;

 private:
  enum class Family : uint8_t { None, V4, V6 };
  Family family_ = Family::None;
  std::array<uint8_t, 16> bytes_{};
};

// An address and a port, written "1.2.3.4:80" or "[::1]:80".
struct AddrPort {
  Address address;
  uint16_t port = 0;

  std::string ToString() const;
  bool operator==(const AddrPort&) const = default;
};

// A plain address: four decimal parts 0..255 without leading zeros, or an IPv6 address
// (with "::" and an IPv4 tail allowed, no zone).
std::optional<Address> ParseAddress(std::string_view text);
// An address and a decimal port joined by a colon; an IPv6 address must be in square
// brackets and only an IPv6 address may be.
std::optional<AddrPort> ParseAddrPort(std::string_view text);

// An address with a prefix length ("10.8.0.2/24"); the length must fit the family.
struct Prefix {
  Address address;
  int bits = 0;
};
std::optional<Prefix> ParsePrefix(std::string_view text);

}  // namespace platform
