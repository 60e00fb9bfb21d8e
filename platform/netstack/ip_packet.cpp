#include "platform/netstack/ip_packet.h"

#include "platform/netstack/checksum.h"

namespace platform::netstack {
namespace {

constexpr uint8_t kHopByHop = 0;
constexpr uint8_t kRouting = 43;
constexpr uint8_t kFragment = 44;
constexpr uint8_t kDestinationOptions = 60;
constexpr uint8_t kTtl = 64;

uint8_t byteAt(std::string_view b, size_t i) { return uint8_t(b[i]); }
uint16_t be16(std::string_view b, size_t i) { return uint16_t(byteAt(b, i) << 8 | byteAt(b, i + 1)); }

void put16(std::string& out, uint16_t v) {
  out += char(v >> 8);
  out += char(v & 0xff);
}

void putAddress(std::string& out, const Address& a) {
  for (uint8_t b : a.Bytes()) out += char(b);
}

base::Result<IpPacket> parse4(std::string_view p) {
  if (p.size() < kIpv4HeaderSize) return base::Fail("netstack: short ipv4 header");
  size_t headerLen = size_t(byteAt(p, 0) & 0x0f) * 4;
  size_t total = be16(p, 2);
  if (headerLen < kIpv4HeaderSize || headerLen > p.size()) return base::Fail("netstack: bad ipv4 header length");
  if (total < headerLen || total > p.size()) return base::Fail("netstack: bad ipv4 total length");
  if (InternetChecksum(p.substr(0, headerLen)) != 0) return base::Fail("netstack: bad ipv4 checksum");
  uint16_t fragment = be16(p, 6);
  if ((fragment & 0x2000) != 0 || (fragment & 0x1fff) != 0) return base::Fail("netstack: ipv4 fragment");
  IpPacket out;
  out.protocol = byteAt(p, 9);
  out.src = Address::V4(byteAt(p, 12), byteAt(p, 13), byteAt(p, 14), byteAt(p, 15));
  out.dst = Address::V4(byteAt(p, 16), byteAt(p, 17), byteAt(p, 18), byteAt(p, 19));
  out.payload = p.substr(headerLen, total - headerLen);
  return out;
}

Address address6(std::string_view p, size_t at) {
  std::array<uint8_t, 16> b;
  for (size_t i = 0; i < 16; ++i) b[i] = byteAt(p, at + i);
  return Address::V6(b);
}

base::Result<IpPacket> parse6(std::string_view p) {
  if (p.size() < kIpv6HeaderSize) return base::Fail("netstack: short ipv6 header");
  size_t payloadLen = be16(p, 4);
  if (payloadLen > p.size() - kIpv6HeaderSize) return base::Fail("netstack: bad ipv6 payload length");
  std::string_view rest = p.substr(kIpv6HeaderSize, payloadLen);
  uint8_t next = byteAt(p, 6);
  // Skip the extension headers that may come before the transport header.
  while (next == kHopByHop || next == kRouting || next == kDestinationOptions || next == kFragment) {
    if (next == kFragment) return base::Fail("netstack: ipv6 fragment");
    if (rest.size() < 8) return base::Fail("netstack: short ipv6 extension header");
    size_t len = (size_t(byteAt(rest, 1)) + 1) * 8;
    if (len > rest.size()) return base::Fail("netstack: short ipv6 extension header");
    next = byteAt(rest, 0);
    rest.remove_prefix(len);
  }
  IpPacket out;
  out.protocol = next;
  out.src = address6(p, 8);
  out.dst = address6(p, 24);
  out.payload = rest;
  return out;
}

}  // namespace

base::Result<IpPacket> ParseIp(std::string_view packet) {
  if (packet.empty()) return base::Fail("netstack: empty packet");
  switch (byteAt(packet, 0) >> 4) {
    case 4:
      return parse4(packet);
    case 6:
      return parse6(packet);
    default:
      return base::Fail("netstack: unknown ip version");
  }
}

std::string BuildIp(const Address& src, const Address& dst, uint8_t protocol, std::string_view payload, uint16_t id) {
  std::string out;
  if (src.Is4()) {
    out.reserve(kIpv4HeaderSize + payload.size());
    out += char(0x45);
    out += char(0);
    put16(out, uint16_t(kIpv4HeaderSize + payload.size()));
    put16(out, id);
    put16(out, 0x4000);  // don't fragment: segments are sized to the link
    out += char(kTtl);
    out += char(protocol);
    put16(out, 0);
    putAddress(out, src);
    putAddress(out, dst);
    uint16_t sum = InternetChecksum(out);
    out[10] = char(sum >> 8);
    out[11] = char(sum & 0xff);
  } else {
    out.reserve(kIpv6HeaderSize + payload.size());
    out += char(0x60);
    out.append(3, char(0));
    put16(out, uint16_t(payload.size()));
    out += char(protocol);
    out += char(kTtl);
    putAddress(out, src);
    putAddress(out, dst);
  }
  out.append(payload);
  return out;
}

}  // namespace platform::netstack
