#pragma once

#include <array>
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
// The largest window shift a peer may ask for; a larger one is read as this.
inline constexpr uint8_t kMaxWindowScale = 14;
// Selective acknowledgement blocks one segment carries at most (no timestamps share the option space).
inline constexpr size_t kMaxSackBlocks = 4;

// A run of sequence space the receiver holds beyond the cumulative acknowledgement: [left, right).
struct SackBlock {
  uint32_t left = 0;
  uint32_t right = 0;

  bool operator==(const SackBlock&) const = default;
};

// One TCP segment with the options this stack reads and writes: maximum segment size, window scale,
// selective acknowledgement permitted (these three only on a SYN) and selective acknowledgement blocks.
struct Segment {
  uint16_t srcPort = 0;
  uint16_t dstPort = 0;
  uint32_t seq = 0;
  uint32_t ack = 0;
  uint8_t flags = 0;
  uint16_t window = 0;
  uint16_t mss = 0;  // 0: no MSS option
  std::string_view payload;
  int8_t windowScale = -1;  // -1: no window scale option
  bool sackPermitted = false;
  uint8_t sackCount = 0;
  std::array<SackBlock, kMaxSackBlocks> sack{};

  bool Has(uint8_t flag) const { return (flags & flag) != 0; }
  // Sequence space taken: the payload plus one each for SYN and FIN.
  uint32_t Length() const { return uint32_t(payload.size()) + Has(kSyn) + Has(kFin); }
};

// Reads a TCP segment carried from src to dst and checks its checksum. The payload points into `bytes`.
// Malformed options end option parsing without failing the segment; options of the wrong length are
// ignored one by one.
base::Result<Segment> ParseSegment(const Address& src, const Address& dst, std::string_view bytes);

// The segment's bytes with its checksum filled in. Options are written in the order MSS, SACK permitted,
// window scale, SACK blocks, each kept to whole words with NOPs.
std::string BuildSegment(const Address& src, const Address& dst, const Segment& segment);

}  // namespace platform::netstack
