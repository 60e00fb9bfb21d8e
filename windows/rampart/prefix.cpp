#include <charconv>
#include <cstdio>

#include "windows/rampart/filter.h"

namespace windows::rampart {
namespace {

// A decimal number of at most `maxDigits` digits, without a leading zero unless it is 0.
std::optional<int> decimal(std::string_view text, size_t maxDigits, int max) {
  if (text.empty() || text.size() > maxDigits || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  int v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v > max) return std::nullopt;
  return v;
}

bool parseV4(std::string_view text, uint8_t* out) {
  for (int i = 0; i < 4; ++i) {
    size_t dot = i < 3 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return false;
    auto part = decimal(text.substr(0, dot), 3, 255);
    if (!part) return false;
    out[i] = static_cast<uint8_t>(*part);
    text.remove_prefix(i < 3 ? dot + 1 : dot);
  }
  return text.empty();
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The groups of one side of "::"; an IPv4 tail counts as two groups.
bool parseGroups(std::string_view text, std::vector<uint16_t>& groups, bool allowTail) {
  if (text.empty()) return true;
  while (true) {
    size_t colon = text.find(':');
    std::string_view part = text.substr(0, colon);
    if (colon == std::string_view::npos && allowTail && part.find('.') != std::string_view::npos) {
      uint8_t v4[4];
      if (!parseV4(part, v4)) return false;
      groups.push_back(static_cast<uint16_t>(v4[0] << 8 | v4[1]));
      groups.push_back(static_cast<uint16_t>(v4[2] << 8 | v4[3]));
      return true;
    }
    if (part.empty() || part.size() > 4) return false;
    uint16_t g = 0;
    for (char c : part) {
      int d = hexDigit(c);
      if (d < 0) return false;
      g = static_cast<uint16_t>(g << 4 | d);
    }
    groups.push_back(g);
    if (colon == std::string_view::npos) return true;
    text.remove_prefix(colon + 1);
  }
}

bool parseV6(std::string_view text, uint8_t* out) {
  std::vector<uint16_t> head, tail;
  size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    if (!parseGroups(text, head, true) || head.size() != 8) return false;
  } else {
    std::string_view right = text.substr(gap + 2);
    if (right.find("::") != std::string_view::npos) return false;
    if (!parseGroups(text.substr(0, gap), head, false) || !parseGroups(right, tail, true)) return false;
    if (head.size() + tail.size() > 7) return false;
    head.resize(8 - tail.size(), 0);
    head.insert(head.end(), tail.begin(), tail.end());
  }
  for (int i = 0; i < 8; ++i) {
    out[2 * i] = static_cast<uint8_t>(head[i] >> 8);
    out[2 * i + 1] = static_cast<uint8_t>(head[i] & 0xff);
  }
  return true;
}

}  // namespace

std::optional<Prefix> ParsePrefix(std::string_view text) {
  Prefix p;
  std::string_view address = text;
  std::optional<int> bits;
  if (size_t slash = text.find('/'); slash != std::string_view::npos) {
    address = text.substr(0, slash);
    bits = decimal(text.substr(slash + 1), 3, 128);
    if (!bits) return std::nullopt;
  }
  p.v6 = address.find(':') != std::string_view::npos;
  if (!(p.v6 ? parseV6(address, p.bytes.data()) : parseV4(address, p.bytes.data()))) return std::nullopt;
  int most = p.v6 ? 128 : 32;
  p.bits = bits.value_or(most);
  if (p.bits > most) return std::nullopt;
  return p;
}

std::string Prefix::ToString() const {
  char buf[64];
  std::string out;
  if (!v6) {
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    out = buf;
  } else {
    uint16_t g[8];
    for (int i = 0; i < 8; ++i) g[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    // The longest run of two or more zero groups, the first of equals, becomes "::".
    int bestAt = -1, bestLen = 1;
    for (int i = 0; i < 8;) {
      int j = i;
      while (j < 8 && g[j] == 0) ++j;
      if (j - i > bestLen) bestAt = i, bestLen = j - i;
      i = j == i ? i + 1 : j;
    }
    for (int i = 0; i < 8; ++i) {
      if (i == bestAt) {
        out += "::";
        i += bestLen - 1;
        continue;
      }
      if (!out.empty() && out.back() != ':') out += ':';
      std::snprintf(buf, sizeof buf, "%x", g[i]);
      out += buf;
    }
  }
  return out + "/" + std::to_string(bits);
}

}  // namespace windows::rampart
