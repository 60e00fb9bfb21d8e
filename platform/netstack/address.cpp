#include "platform/netstack/address.h"

#include <cstdio>
#include <optional>
#include <vector>

namespace platform::netstack {
namespace {

std::optional<std::array<uint8_t, 4>> parse4(std::string_view text) {
  std::array<uint8_t, 4> out{};
  size_t part = 0;
  size_t i = 0;
  while (part < 4) {
    size_t digits = 0;
    unsigned value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + unsigned(text[i] - '0');
      ++digits;
      ++i;
      if (digits > 3) return std::nullopt;
    }
    // Leading zeros are refused so that "010" is not read as octal by one reader and decimal by another.
    if (digits == 0 || value > 255 || (digits > 1 && text[i - digits] == '0')) return std::nullopt;
    out[part++] = uint8_t(value);
    if (part < 4) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
  }
  if (i != text.size()) return std::nullopt;
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The groups on one side of "::": hexadecimal groups of up to four digits, the last may be a dotted IPv4 address.
bool parseGroups(std::string_view text, bool allowV4Tail, std::vector<uint16_t>& groups) {
  if (text.empty()) return true;
  size_t i = 0;
  while (true) {
    size_t end = text.find(':', i);
    std::string_view group = text.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    if (end == std::string_view::npos && allowV4Tail && group.find('.') != std::string_view::npos) {
      auto v4 = parse4(group);
      if (!v4) return false;
      groups.push_back(uint16_t((*v4)[0] << 8 | (*v4)[1]));
      groups.push_back(uint16_t((*v4)[2] << 8 | (*v4)[3]));
      return true;
    }
    if (group.empty() || group.size() > 4) return false;
    unsigned value = 0;
    for (char c : group) {
      int h = hexValue(c);
      if (h < 0) return false;
      value = value * 16 + unsigned(h);
    }
    groups.push_back(uint16_t(value));
    if (end == std::string_view::npos) return true;
    i = end + 1;
  }
}

std::optional<std::array<uint8_t, 16>> parse6(std::string_view text) {
  std::vector<uint16_t> head, tail;
  size_t gap = text.find("::");
  bool ok;
  if (gap == std::string_view::npos) {
    ok = parseGroups(text, true, head) && head.size() == 8;
  } else {
    std::string_view after = text.substr(gap + 2);
    if (after.find("::") != std::string_view::npos) return std::nullopt;
    ok = parseGroups(text.substr(0, gap), false, head) && parseGroups(after, true, tail) &&
         head.size() + tail.size() <= 7;
  }
  if (!ok) return std::nullopt;
  std::array<uint8_t, 16> out{};
  for (size_t g = 0; g < head.size(); ++g) {
    out[2 * g] = uint8_t(head[g] >> 8);
    out[2 * g + 1] = uint8_t(head[g]);
  }
  for (size_t g = 0; g < tail.size(); ++g) {
    size_t at = 8 - tail.size() + g;
    out[2 * at] = uint8_t(tail[g] >> 8);
    out[2 * at + 1] = uint8_t(tail[g]);
  }
  return out;
}

}  // namespace

Address Address::V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  Address out;
  out.bytes_[0] = a;
  out.bytes_[1] = b;
  out.bytes_[2] = c;
  out.bytes_[3] = d;
  return out;
}

Address Address::V6(const std::array<uint8_t, 16>& bytes) {
  Address out;
  out.v6_ = true;
  out.bytes_ = bytes;
  return out;
}

base::Result<Address> Address::Parse(std::string_view text) {
  if (auto v4 = parse4(text)) return V4((*v4)[0], (*v4)[1], (*v4)[2], (*v4)[3]);
  if (auto v6 = parse6(text)) return V6(*v6);
  return base::Fail("netstack: not an address");
}

std::string Address::String() const {
  char buf[48];
  if (!v6_) {
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", bytes_[0], bytes_[1], bytes_[2], bytes_[3]);
    return buf;
  }
  uint16_t groups[8];
  for (int g = 0; g < 8; ++g) groups[g] = uint16_t(bytes_[2 * g] << 8 | bytes_[2 * g + 1]);
  // The longest run of two or more zero groups becomes "::" (RFC 5952).
  int bestAt = -1, bestLen = 1;
  for (int g = 0; g < 8;) {
    if (groups[g] != 0) {
      ++g;
      continue;
    }
    int start = g;
    while (g < 8 && groups[g] == 0) ++g;
    if (g - start > bestLen) {
      bestAt = start;
      bestLen = g - start;
    }
  }
  std::string out;
  for (int g = 0; g < 8; ++g) {
    if (g == bestAt) {
      out += "::";
      g += bestLen - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(buf, sizeof buf, "%x", groups[g]);
    out += buf;
  }
  return out;
}

base::Result<std::pair<Address, uint16_t>> ParseAddressPort(std::string_view text) {
  auto bad = [] { return base::Fail("netstack: not an address and port"); };
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return bad();
  std::string_view host = text.substr(0, colon);
  std::string_view port = text.substr(colon + 1);
  bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  auto a = Address::Parse(host);
  // An IPv6 address must be bracketed, and only an IPv6 address may be.
  if (!a || a->Is4() == bracketed) return bad();
  if (port.empty() || port.size() > 5) return bad();
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return bad();
    value = value * 10 + unsigned(c - '0');
  }
  if (value == 0 || value > 65535) return bad();
  return std::pair{*a, uint16_t(value)};
}

}  // namespace platform::netstack
