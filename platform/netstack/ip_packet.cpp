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

Address addressAt(std::string_view p, size_t at, size_t size) {
  return Address::FromBytes({reinterpret_cast<const uint8_t*>(p.data()) + at, size});
}

// The rest of an IPv4 packet after its fixed header was read.
base::Result<IpPacket> parse4(std::string_view p, const IpHeader& h) {
  size_t headerLen = size_t(byteAt(p, 0) & 0x0f) * 4;
  size_t total = h.length;
  if (headerLen < kIpv4HeaderSize || headerLen > p.size()) return base::Fail("netstack: bad ipv4 header length");
  if (total < headerLen || total > p.size()) return base::Fail("netstack: bad ipv4 total length");
  if (InternetChecksum(p.substr(0, headerLen)) != 0) return base::Fail("netstack: bad ipv4 checksum");
  uint16_t fragment = be16(p, 6);
  if ((fragment & 0x2000) != 0 || (fragment & 0x1fff) != 0) return base::Fail("netstack: ipv4 fragment");
  IpPacket out;
  out.protocol = byteAt(p, 9);
  out.src = h.src;
  out.dst = h.dst;
  out.payload = p.substr(headerLen, total - headerLen);
  return out;
}

// The rest of an IPv6 packet after its fixed header was read.
base::Result<IpPacket> parse6(std::string_view p, const IpHeader& h) {
  size_t payloadLen = h.length - kIpv6HeaderSize;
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
  out.src = h.src;
  out.dst = h.dst;
  out.payload = rest;
  return out;
}

}  // namespace

base::Result<IpHeader> ReadIpHeader(std::string_view packet) {
  if (packet.empty()) return base::Fail("netstack: empty packet");
  IpHeader h;
  switch (byteAt(packet, 0) >> 4) {
    case 4:
      if (packet.size() < kIpv4HeaderSize) return base::Fail("netstack: short ipv4 header");
      h.src = addressAt(packet, 12, 4);
      h.dst = addressAt(packet, 16, 4);
      h.length = be16(packet, 2);
      return h;
    case 6:
      if (packet.size() < kIpv6HeaderSize) return base::Fail("netstack: short ipv6 header");
      h.src = addressAt(packet, 8, 16);
      h.dst = addressAt(packet, 24, 16);
      h.length = kIpv6HeaderSize + be16(packet, 4);
      return h;
    default: return base::Fail("netstack: unknown ip version");
  }
}

base::Result<IpPacket> ParseIp(std::string_view packet) {
  auto header = ReadIpHeader(packet);
  if (!header) return base::Fail(header.error());
  if (header->src.IsV4()) return parse4(packet, *header);
  return parse6(packet, *header);
}

std::string BuildIp(const Address& src, const Address& dst, uint8_t protocol, std::string_view payload, uint16_t id) {
  std::string out;
  if (src.IsV4()) {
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
