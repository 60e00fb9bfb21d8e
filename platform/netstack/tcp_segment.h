#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/netstack/address.h"

namespace platform::netstack {

inline constexpr uint8_t kFin = 0x01;
inline constexpr uint8_t kSyn = 0x02;
inline constexpr uint8_t kRst = 0x04;
inline constexpr uint8_t kPsh = 0x08;
inline constexpr uint8_t kAck = 0x10;
inline constexpr size_t kTcpHeaderSize = 20;

// One TCP segment. The only option read or written is the maximum segment size.
struct Segment {
  uint16_t srcPort = 0;
  uint16_t dstPort = 0;
  uint32_t seq = 0;
  uint32_t ack = 0;
  uint8_t flags = 0;
  uint16_t window = 0;
  uint16_t mss = 0;  // 0: no MSS option
  std::string_view payload;

  bool Has(uint8_t flag) const { return (flags & flag) != 0; }
  // Sequence space taken: the payload plus one each for SYN and FIN.
  uint32_t Length() const { return uint32_t(payload.size()) + Has(kSyn) + Has(kFin); }
};

// Reads a TCP segment carried from src to dst and checks its checksum. The payload points into `bytes`.
// Malformed options end option parsing without failing the segment.
base::Result<Segment> ParseSegment(const Address& src, const Address& dst, std::string_view bytes);

// The segment's bytes with its checksum filled in.
std::string BuildSegment(const Address& src, const Address& dst, const Segment& segment);

}  // namespace platform::netstack
