#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/netstack/address.h"

namespace platform::netstack {

inline constexpr uint8_t kProtocolTcp = 6;
inline constexpr size_t kIpv4HeaderSize = 20;
inline constexpr size_t kIpv6HeaderSize = 40;

// What the fixed header of an IPv4 or IPv6 packet says, read without checking checksums,
// options or extension headers: enough to route a packet by.
struct IpHeader {
  Address src;
  Address dst;
  size_t length = 0;  // the packet's length as its header states it, header included
};

// Fails for an empty packet, another version, or fewer bytes than the fixed header.
base::Result<IpHeader> ReadIpHeader(std::string_view packet);

// One IP packet as read from the wire. The payload points into the packet that was parsed.
struct IpPacket {
  Address src;
  Address dst;
  uint8_t protocol = 0;
  std::string_view payload;
};

// Reads an IPv4 or IPv6 packet. Fragments are refused (this stack never reassembles), as are
// packets whose lengths or IPv4 header checksum do not hold up. Bytes past the stated length are dropped.
base::Result<IpPacket> ParseIp(std::string_view packet);

// An IPv4 packet (no options, don't-fragment set) or an IPv6 packet (no extension headers)
// around the payload. Both addresses must be of one family. `id` is used by IPv4 only.
std::string BuildIp(const Address& src, const Address& dst, uint8_t protocol, std::string_view payload, uint16_t id);

}  // namespace platform::netstack
