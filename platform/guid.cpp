#include "platform/guid.h"

#include <cstdio>

namespace platform {
namespace {

// The byte positions of the text's 32 digits: the first three fields little-endian.
constexpr std::array<int, 16> kTextOrder = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr std::array<size_t, 4> kDashes = {9, 14, 19, 24};

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string Guid::ToString() const {
  std::string out = "{";
  char buf[3];
  for (size_t i = 0; i < kTextOrder.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    std::snprintf(buf, sizeof buf, "%02X", bytes[kTextOrder[i]]);
    out += buf;
  }
  return out + "}";
}

std::optional<Guid> ParseGuid(std::string_view text) {
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return std::nullopt;
  for (size_t d : kDashes) {
    if (text[d] != '-') return std::nullopt;
  }
  Guid g;
  size_t at = 1;
  for (int index : kTextOrder) {
    if (text[at] == '-') ++at;
    int hi = hexValue(text[at]), lo = hexValue(text[at + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    g.bytes[index] = static_cast<uint8_t>(hi << 4 | lo);
    at += 2;
  }
  return g;
}

}  // namespace platform
