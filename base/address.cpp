#include "base/address.h"

#include <cstdio>

#include "base/encoding.h"

namespace base {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number of at most maxDigits digits, with no sign and no leading zero unless it
// is "0" itself when strict; the whole text must be the number.
std::optional<uint32_t> parseDecimal(std::string_view text, size_t maxDigits, bool strict) {
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  if (strict && text.size() > 1 && text[0] == '0') return std::nullopt;
  uint32_t v = 0;
  for (char c : text) {
    if (!isDigit(c)) return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  return v;
}

std::optional<std::array<uint8_t, 4>> parseV4(std::string_view text) {
  std::array<uint8_t, 4> out{};
  for (int i = 0; i < 4; ++i) {
    size_t dot = text.find('.');
    std::string_view part = i < 3 ? text.substr(0, dot) : text;
    if (i < 3 && dot == std::string_view::npos) return std::nullopt;
    auto v = parseDecimal(part, 3, true);
    if (!v || *v > 255) return std::nullopt;
    out[static_cast<size_t>(i)] = static_cast<uint8_t>(*v);
    if (i < 3) text.remove_prefix(dot + 1);
  }
  return out;
}

std::optional<std::array<uint8_t, 16>> parseV6(std::string_view text) {
  std::array<uint8_t, 16> out{};
  size_t n = 0;       // bytes filled
  int ellipsis = -1;  // byte index where "::" stands
  size_t pos = 0;
  if (text.starts_with("::")) {
    ellipsis = 0;
    pos = 2;
  }
  while (pos < text.size()) {
    size_t start = pos;
    uint32_t group = 0;
    while (pos < text.size() && pos - start < 4 && HexDigitValue(text[pos]) >= 0) {
      group = group * 16 + static_cast<uint32_t>(HexDigitValue(text[pos]));
      ++pos;
    }
    if (pos < text.size() && text[pos] == '.') {
      // An IPv4 tail fills the last four bytes.
      if (n > 12) return std::nullopt;
      auto v4 = parseV4(text.substr(start));
      if (!v4) return std::nullopt;
      for (uint8_t b : *v4) out[n++] = b;
      pos = text.size();
      break;
    }
    if (pos == start || n == 16) return std::nullopt;
    if (pos < text.size() && HexDigitValue(text[pos]) >= 0) return std::nullopt;  // more than four digits
    out[n++] = static_cast<uint8_t>(group >> 8);
    out[n++] = static_cast<uint8_t>(group & 0xff);
    if (pos == text.size()) break;
    if (text[pos] != ':') return std::nullopt;
    ++pos;
    if (pos < text.size() && text[pos] == ':') {
      if (ellipsis >= 0) return std::nullopt;
      ellipsis = static_cast<int>(n);
      ++pos;
    } else if (pos == text.size()) {
      return std::nullopt;  // a single trailing colon
    }
  }
  if (ellipsis < 0) {
    if (n != 16) return std::nullopt;
    return out;
  }
  if (n == 16) return std::nullopt;  // "::" must stand for at least one group
  size_t at = static_cast<size_t>(ellipsis);
  size_t gap = 16 - n;
  for (size_t i = n; i-- > at;) out[i + gap] = out[i];
  for (size_t i = at; i < at + gap; ++i) out[i] = 0;
  return out;
}

std::string formatV6(const std::array<uint8_t, 16>& b) {
  uint16_t groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = static_cast<uint16_t>(b[2 * i] << 8 | b[2 * i + 1]);
  bool mapped =
      groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 && groups[4] == 0 && groups[5] == 0xffff;
  int bestStart = -1, bestLen = 0;
  int limit = mapped ? 6 : 8;
  for (int i = 0; i < limit;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < limit && groups[j] == 0) ++j;
    if (j - i > bestLen) {
      bestStart = i;
      bestLen = j - i;
    }
    i = j;
  }
  if (bestLen < 2) bestStart = -1;
  std::string out;
  char part[8];
  for (int i = 0; i < limit; ++i) {
    if (i == bestStart) {
      out += "::";
      i += bestLen - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(part, sizeof part, "%x", groups[i]);
    out += part;
  }
  if (mapped) {
    if (out.back() != ':') out += ':';
    std::snprintf(part, sizeof part, "%u.", b[12]);
    out += part;
    std::snprintf(part, sizeof part, "%u.", b[13]);
    out += part;
    std::snprintf(part, sizeof part, "%u.", b[14]);
    out += part;
    std::snprintf(part, sizeof part, "%u", b[15]);
    out += part;
  }
  return out;
}

// The mask of byte i of a prefix of the given length.
uint8_t maskByte(int bits, size_t i) {
  int left = bits - static_cast<int>(8 * i);
  if (left >= 8) return 0xff;
  if (left <= 0) return 0;
  return static_cast<uint8_t>(0xff << (8 - left));
}

}  // namespace

Address Address::V4(std::array<uint8_t, 4> bytes) {
  Address a;
  a.family_ = Family::V4;
  for (size_t i = 0; i < 4; ++i) a.bytes_[i] = bytes[i];
  return a;
}

Address Address::V6(const std::array<uint8_t, 16>& bytes) {
  Address a;
  a.family_ = Family::V6;
  a.bytes_ = bytes;
  return a;
}

Address Address::FromBytes(std::span<const uint8_t> bytes) {
  Address a;
  if (bytes.size() != 4 && bytes.size() != 16) return a;
  a.family_ = bytes.size() == 4 ? Family::V4 : Family::V6;
  for (size_t i = 0; i < bytes.size(); ++i) a.bytes_[i] = bytes[i];
  return a;
}

std::span<const uint8_t> Address::Bytes() const {
  switch (family_) {
    case Family::V4: return {bytes_.data(), 4};
    case Family::V6: return {bytes_.data(), 16};
    case Family::None: break;
  }
  return {};
}

std::string Address::ToString() const {
  if (IsV6()) return formatV6(bytes_);
  if (!IsV4()) return "";
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes_[0], bytes_[1], bytes_[2], bytes_[3]);
  return text;
}

std::string AddrPort::ToString() const {
  std::string host = address.ToString();
  if (address.IsV6()) host = "[" + host + "]";
  return host + ":" + std::to_string(port);
}

std::optional<Address> ParseAddress(std::string_view text) {
  if (text.find(':') != std::string_view::npos) {
    auto v6 = parseV6(text);
    if (!v6) return std::nullopt;
    return Address::V6(*v6);
  }
  auto v4 = parseV4(text);
  if (!v4) return std::nullopt;
  return Address::V4(*v4);
}

std::optional<AddrPort> ParseAddrPort(std::string_view text) {
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  auto port = parseDecimal(text.substr(colon + 1), 5, false);
  if (!port || *port > 65535) return std::nullopt;
  bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  auto address = ParseAddress(host);
  if (!address || address->IsV6() != bracketed) return std::nullopt;
  return AddrPort{*address, static_cast<uint16_t>(*port)};
}

std::optional<Prefix> ParsePrefix(std::string_view text) {
  size_t slash = text.find('/');
  auto address = ParseAddress(text.substr(0, slash));
  if (!address) return std::nullopt;
  uint32_t most = address->IsV4() ? 32 : 128;
  if (slash == std::string_view::npos) return Prefix{*address, static_cast<int>(most)};
  auto bits = parseDecimal(text.substr(slash + 1), 3, true);
  if (!bits || *bits > most) return std::nullopt;
  return Prefix{*address, static_cast<int>(*bits)};
}

bool Prefix::Contains(const Address& a) const {
  auto mine = address.Bytes();
  auto theirs = a.Bytes();
  if (theirs.empty() || theirs.size() != mine.size()) return false;
  for (size_t i = 0; i < mine.size(); ++i) {
    if (((mine[i] ^ theirs[i]) & maskByte(bits, i)) != 0) return false;
  }
  return true;
}

Prefix Prefix::Masked() const {
  std::array<uint8_t, 16> bytes{};
  auto have = address.Bytes();
  for (size_t i = 0; i < have.size(); ++i) bytes[i] = have[i] & maskByte(bits, i);
  return Prefix{Address::FromBytes(std::span<const uint8_t>(bytes.data(), have.size())), bits};
}

std::string Prefix::ToString() const { return address.ToString() + "/" + std::to_string(bits); }

}  // namespace base
