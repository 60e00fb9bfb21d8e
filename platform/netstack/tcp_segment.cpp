/*
 * Converts TCP segments between wire bytes and the Segment struct. ParseSegment checks the length,
 * the header length and the checksum, reads the fixed fields, then passes the option area to
 * readOptions. BuildSegment writes the fixed fields with a zero checksum, then the options from
 * writeOptions and the payload. It then checksums the result and patches the checksum in place.
 */
#include "platform/netstack/tcp_segment.h"

#include <algorithm>

#include "platform/netstack/checksum.h"
#include "platform/netstack/ip_packet.h"

namespace platform::netstack {
namespace {

constexpr uint8_t kOptionEnd = 0;
constexpr uint8_t kOptionNop = 1;
constexpr uint8_t kOptionMss = 2;
constexpr uint8_t kOptionWindowScale = 3;
constexpr uint8_t kOptionSackPermitted = 4;
constexpr uint8_t kOptionSack = 5;
// The option area is at most 60 header bytes (a data offset of 15 words) minus the 20 fixed bytes.
constexpr size_t kMaxOptions = 40;

uint8_t byteAt(std::string_view b, size_t i) { return uint8_t(b[i]); }
uint16_t be16(std::string_view b, size_t i) { return uint16_t(byteAt(b, i) << 8 | byteAt(b, i + 1)); }
uint32_t be32(std::string_view b, size_t i) { return uint32_t(be16(b, i)) << 16 | be16(b, i + 2); }

void put16(std::string& out, uint16_t v) {
  out += char(v >> 8);
  out += char(v & 0xff);
}

void put32(std::string& out, uint32_t v) {
  put16(out, uint16_t(v >> 16));
  put16(out, uint16_t(v));
}

void readOptions(std::string_view options, Segment& s) {
  size_t i = 0;
  while (i < options.size()) {
    uint8_t kind = byteAt(options, i);
    if (kind == kOptionEnd) break;
    if (kind == kOptionNop) {
      ++i;
      continue;
    }
    // Every kind other than END and NOP has a length byte, so a kind in the last byte cannot be
    // read.
    if (i + 1 >= options.size()) break;
    size_t len = byteAt(options, i + 1);
    // A length below 2 stops parsing, since `i += len` would then never move past the option.
    if (len < 2 || i + len > options.size()) break;
    std::string_view body = options.substr(i + 2, len - 2);
    if (kind == kOptionMss && len == 4) {
      s.mss = be16(body, 0);
    } else if (kind == kOptionWindowScale && len == 3) {
      s.windowScale = int8_t(std::min(byteAt(body, 0), kMaxWindowScale));
    } else if (kind == kOptionSackPermitted && len == 2) {
      s.sackPermitted = true;
    } else if (kind == kOptionSack && body.size() % 8 == 0 && !body.empty()) {
      s.sackCount = uint8_t(std::min(body.size() / 8, kMaxSackBlocks));
      for (size_t b = 0; b < s.sackCount; ++b) s.sack[b] = {be32(body, b * 8), be32(body, b * 8 + 4)};
    }
    i += len;
  }
}

std::string writeOptions(const Segment& s) {
  std::string o;
  if (s.mss != 0) {
    o += char(kOptionMss);
    o += char(4);
    put16(o, s.mss);
  }
  if (s.sackPermitted) {
    o += {char(kOptionNop), char(kOptionNop), char(kOptionSackPermitted), char(2)};
  }
  if (s.windowScale >= 0) {
    o += {char(kOptionNop), char(kOptionWindowScale), char(3), char(s.windowScale)};
  }
  // Leaves 4 bytes for the NOP, NOP, kind and length header. With MSS, SACK permitted and window
  // scale (12 bytes), (40 - 12 - 4) / 8 = 3 blocks fit; with none of them, 4 blocks fit.
  size_t blocks = std::min<size_t>(s.sackCount, (kMaxOptions - o.size() - 4) / 8);
  if (blocks > 0) {
    o += {char(kOptionNop), char(kOptionNop), char(kOptionSack), char(2 + 8 * blocks)};
    for (size_t b = 0; b < blocks; ++b) {
      put32(o, s.sack[b].left);
      put32(o, s.sack[b].right);
    }
  }
  return o;
}

}  // namespace

base::Result<Segment> ParseSegment(const Address& src, const Address& dst, std::string_view bytes) {
  if (bytes.size() < kTcpHeaderSize) return base::Fail("netstack: short tcp header");
  // The upper four bits of byte 12 count 32-bit words. For example, 0x80 gives 8 * 4 = 32 bytes,
  // of which 12 are options.
  size_t headerLen = size_t(byteAt(bytes, 12) >> 4) * 4;
  if (headerLen < kTcpHeaderSize || headerLen > bytes.size()) return base::Fail("netstack: bad tcp header length");
  Checksum sum;
  sum.AddPseudoHeader(src, dst, kProtocolTcp, uint32_t(bytes.size()));
  sum.Add(bytes);
  // The received checksum is summed along with the data, so a correct segment finishes at zero.
  if (sum.Finish() != 0) return base::Fail("netstack: bad tcp checksum");
  Segment s;
  s.srcPort = be16(bytes, 0);
  s.dstPort = be16(bytes, 2);
  s.seq = be32(bytes, 4);
  s.ack = be32(bytes, 8);
  // Only the low six flag bits are kept; any higher bits are dropped.
  s.flags = byteAt(bytes, 13) & 0x3f;
  s.window = be16(bytes, 14);
  readOptions(bytes.substr(kTcpHeaderSize, headerLen - kTcpHeaderSize), s);
  s.payload = bytes.substr(headerLen);
  return s;
}

std::string BuildSegment(const Address& src, const Address& dst, const Segment& s) {
  std::string options = writeOptions(s);
  size_t headerLen = kTcpHeaderSize + options.size();
  std::string out;
  out.reserve(headerLen + s.payload.size());
  put16(out, s.srcPort);
  put16(out, s.dstPort);
  put32(out, s.seq);
  put32(out, s.ack);
  // writeOptions pads every option to whole words, so the division is exact. For example, 32 bytes
  // gives 8 words, written as 0x80.
  out += char((headerLen / 4) << 4);
  out += char(s.flags);
  put16(out, s.window);
  put16(out, 0);  // checksum, filled in below
  put16(out, 0);  // urgent pointer
  out.append(options);
  out.append(s.payload);
  Checksum sum;
  sum.AddPseudoHeader(src, dst, kProtocolTcp, uint32_t(out.size()));
  sum.Add(out);
  uint16_t c = sum.Finish();
  // Bytes 16 and 17 held zero while the sum was taken; the result now goes there.
  out[16] = char(c >> 8);
  out[17] = char(c & 0xff);
  return out;
}

}  // namespace platform::netstack
