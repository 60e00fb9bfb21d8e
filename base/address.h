#pragma once

// Numeric IP addresses, address-with-port texts and address ranges, parsed and written by
// our own code rather than the system's: a text is either an address or it is not, and host
// names never are. Every package speaks of addresses in these types.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace base {

// An IPv4 or IPv6 address; a default-made one is no address at all.
class Address {
 public:
  Address() = default;
  static Address V4(std::array<uint8_t, 4> bytes);
  static Address V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return V4({a, b, c, d}); }
  static Address V6(const std::array<uint8_t, 16>& bytes);
  // Four bytes make an IPv4 address, sixteen an IPv6 one, any other count no address.
  static Address FromBytes(std::span<const uint8_t> bytes);
  static Address Loopback4() { return V4({127, 0, 0, 1}); }

  bool Valid() const { return family_ != Family::None; }
  bool IsV4() const { return family_ == Family::V4; }
  bool IsV6() const { return family_ == Family::V6; }
  // 4 bytes for IPv4, 16 for IPv6, none for no address; network order.
  std::span<const uint8_t> Bytes() const;
  // Dotted decimal, or the RFC 5952 form for IPv6 (lower case, longest zero run as "::",
  // an IPv4-mapped address with its dotted tail); empty for no address.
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

// An address range: an address and how many leading bits of it count.
struct Prefix {
  Address address;
  int bits = 0;

  // Same family and the first `bits` bits equal.
  bool Contains(const Address& a) const;
  // The same range with the bits past the length cleared, so that equal ranges compare equal.
  Prefix Masked() const;
  // "10.0.0.0/8", "fe80::/10".
  std::string ToString() const;
  bool operator==(const Prefix&) const = default;
};

// A plain address: four decimal parts 0..255 without leading zeros, or an IPv6 address
// (with "::" and an IPv4 tail allowed, no zone).
std::optional<Address> ParseAddress(std::string_view text);
// An address and a decimal port joined by a colon; an IPv6 address must be in square
// brackets and only an IPv6 address may be.
std::optional<AddrPort> ParseAddrPort(std::string_view text);
// An address with an optional decimal length ("192.168.0.0/16", "fe80::/10", "10.8.0.2");
// without one it is a single host (/32 or /128). The length must fit the family and has no
// leading zero. The address is kept as written: host bits stay (see Prefix::Masked).
std::optional<Prefix> ParsePrefix(std::string_view text);

}  // namespace base
