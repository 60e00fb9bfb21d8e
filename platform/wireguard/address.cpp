#include "platform/wireguard/address.h"

#include <arpa/inet.h>

#include <charconv>

namespace platform::wireguard {
namespace {

base::Result<uint16_t> parsePort(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > 65535) {
    return base::Fail("wireguard: bad port");
  }
  return static_cast<uint16_t>(value);
}

// Reads the address of the given family from a packet at the given offset.
Address packetAddress(std::string_view packet, size_t v4Offset, size_t v6Offset) {
  Address a;
  a.v6 = (static_cast<uint8_t>(packet[0]) >> 4) == 6;
  size_t at = a.v6 ? v6Offset : v4Offset;
  for (size_t i = 0; i < a.Size(); ++i) a.bytes[i] = static_cast<uint8_t>(packet[at + i]);
  return a;
}

base::Result<void> checkPacket(std::string_view packet) {
  if (packet.empty()) return base::Fail("wireguard: empty packet");
  int version = static_cast<uint8_t>(packet[0]) >> 4;
  if (version == 4 && packet.size() >= 20) return {};
  if (version == 6 && packet.size() >= 40) return {};
  return base::Fail("wireguard: not an IP packet");
}

}  // namespace

std::string Address::ToString() const {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buf, sizeof buf);
  return buf;
}

std::string Endpoint::ToString() const {
  std::string host = address.ToString();
  if (address.v6) host = "[" + host + "]";
  return host + ":" + std::to_string(port);
}

bool Prefix::Contains(const Address& a) const {
  if (a.v6 != address.v6) return false;
  int left = bits;
  for (size_t i = 0; i < a.Size() && left > 0; ++i, left -= 8) {
    uint8_t mask = left >= 8 ? 0xff : static_cast<uint8_t>(0xff << (8 - left));
    if ((a.bytes[i] & mask) != address.bytes[i]) return false;
  }
  return true;
}

std::string Prefix::ToString() const { return address.ToString() + "/" + std::to_string(bits); }

base::Result<Address> ParseAddress(std::string_view text) {
  std::string s(text);
  Address a;
  if (s.find(':') != std::string::npos) {
    a.v6 = true;
    if (inet_pton(AF_INET6, s.c_str(), a.bytes.data()) != 1) return base::Fail("wireguard: bad address");
  } else if (inet_pton(AF_INET, s.c_str(), a.bytes.data()) != 1) {
    return base::Fail("wireguard: bad address");
  }
  return a;
}

base::Result<Endpoint> ParseEndpoint(std::string_view text) {
  std::string_view host;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return base::Fail("wireguard: bad endpoint");
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    if (host.find(':') == std::string_view::npos) return base::Fail("wireguard: bad endpoint");
  } else {
    size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return base::Fail("wireguard: bad endpoint");
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return base::Fail("wireguard: bad endpoint");
  }
  auto address = ParseAddress(host);
  if (!address) return base::Fail("wireguard: bad endpoint");
  auto p = parsePort(port);
  if (!p) return base::Fail("wireguard: bad endpoint");
  return Endpoint{*address, *p};
}

base::Result<Prefix> ParsePrefix(std::string_view text) {
  size_t slash = text.find('/');
  auto address = ParseAddress(text.substr(0, slash));
  if (!address) return base::Fail("wireguard: bad allowed ip");
  int maxBits = address->v6 ? 128 : 32;
  int bits = maxBits;
  if (slash != std::string_view::npos) {
    std::string_view b = text.substr(slash + 1);
    auto [end, ec] = std::from_chars(b.data(), b.data() + b.size(), bits);
    if (b.empty() || ec != std::errc() || end != b.data() + b.size() || bits < 0 || bits > maxBits) {
      return base::Fail("wireguard: bad allowed ip");
    }
  }
  Prefix p{*address, bits};
  // Clear host bits so equal ranges compare equal.
  int left = bits;
  for (size_t i = 0; i < p.address.Size(); ++i, left -= 8) {
    if (left >= 8) continue;
    p.address.bytes[i] &= left > 0 ? static_cast<uint8_t>(0xff << (8 - left)) : 0;
  }
  return p;
}

base::Result<Address> PacketDestination(std::string_view packet) {
  if (auto ok = checkPacket(packet); !ok) return base::Fail(ok.error());
  return packetAddress(packet, 16, 24);
}

base::Result<Address> PacketSource(std::string_view packet) {
  if (auto ok = checkPacket(packet); !ok) return base::Fail(ok.error());
  return packetAddress(packet, 12, 8);
}

}  // namespace platform::wireguard
