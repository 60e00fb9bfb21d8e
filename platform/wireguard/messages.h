#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::wireguard {

// Message types and the fixed layouts of the WireGuard wire format (all integers little-endian).
inline constexpr uint8_t kInitiationType = 1;
inline constexpr uint8_t kResponseType = 2;
inline constexpr uint8_t kCookieReplyType = 3;
inline constexpr uint8_t kTransportType = 4;

// type(1) reserved(3) sender(4) ephemeral(32) static(32+16) timestamp(12+16) mac1(16) mac2(16)
inline constexpr size_t kInitiationSize = 148;
// type(1) reserved(3) sender(4) receiver(4) ephemeral(32) empty(0+16) mac1(16) mac2(16)
inline constexpr size_t kResponseSize = 92;
// type(1) reserved(3) receiver(4) nonce(24) cookie(16+16)
inline constexpr size_t kCookieReplySize = 64;
// type(1) reserved(3) receiver(4) counter(8), then the sealed packet
inline constexpr size_t kTransportHeaderSize = 16;
inline constexpr size_t kTransportMinSize = kTransportHeaderSize + 16;

inline constexpr size_t kMacSize = 16;

inline uint32_t ReadLe32(std::string_view s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}

inline uint64_t ReadLe64(std::string_view s, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}

inline void AppendLe32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i));
}

inline void AppendLe64(std::string& s, uint64_t v) {
  for (int i = 0; i < 8; ++i) s += static_cast<char>(v >> (8 * i));
}

// The first four bytes of every message: the type and three zero bytes.
inline std::string MessageHeader(uint8_t type) { return std::string{static_cast<char>(type), 0, 0, 0}; }

// The type of a well-formed header, or 0.
inline uint8_t MessageType(std::string_view msg) {
  if (msg.size() < 4 || msg[1] != 0 || msg[2] != 0 || msg[3] != 0) return 0;
  return static_cast<uint8_t>(msg[0]);
}

}  // namespace platform::wireguard
