#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/netstack/address.h"
#include "platform/netstack/checksum.h"
#include "platform/netstack/ip_packet.h"
#include "platform/netstack/tcp_segment.h"

namespace platform::netstack {
namespace packet_test {

std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out += char(b);
  return out;
}

Address addr(std::string_view text) { return *base::ParseAddress(text); }

TEST(Checksum, KnownVectors) {
  struct Case {
    const char* name;
    std::string data;
    uint16_t want;
  } cases[] = {
      // RFC 1071 section 3: the sum of these words is 0xddf2.
      {"rfc1071", bytes({0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7}), 0x220d},
      // An IPv4 header with its checksum field zeroed; the real checksum is 0xb861.
      {"ipv4 header", bytes({0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                             0x00, 0x00, 0xc0, 0xa8, 0x00, 0x01, 0xc0, 0xa8, 0x00, 0xc7}),
       0xb861},
      {"odd length pads with zero", bytes({0x01, 0x02, 0x03}), uint16_t(~(0x0102 + 0x0300))},
      {"empty", "", 0xffff},
      // 750 words of 0xffff and a last 0xff00: every addition carries.
      {"carries over a long run", std::string(1501, '\xff'), 0x00ff},
  };
  for (const auto& c : cases) EXPECT_EQ(InternetChecksum(c.data), c.want) << c.name;
}

TEST(Checksum, PiecesOfOddLengthSumLikeOneRun) {
  std::string data = "the quick brown fox jumps";
  for (size_t cut = 0; cut <= data.size(); ++cut) {
    Checksum c;
    c.Add(data.substr(0, cut));
    c.Add(data.substr(cut));
    EXPECT_EQ(c.Finish(), InternetChecksum(data)) << cut;
  }
}

// Checksums worked out by an independent implementation for these exact segments.
TEST(TcpSegment, ChecksumMatchesReference) {
  struct Case {
    Address src, dst;
    Segment seg;
    uint16_t want;
  } cases[] = {
      {addr("10.0.0.1"), addr("10.0.0.2"), Segment{12345, 80, 1, 0, kSyn, 65535, 1460, {}}, 0x539a},
      {addr("fd00::1"), addr("fd00::2"), Segment{40000, 443, 0x01020304, 0x0a0b0c0d, kPsh | kAck, 1000, 0, "hello"},
       0xb5ef},
  };
  for (const auto& c : cases) {
    std::string wire = BuildSegment(c.src, c.dst, c.seg);
    uint16_t got = uint16_t(uint8_t(wire[16]) << 8 | uint8_t(wire[17]));
    EXPECT_EQ(got, c.want) << c.src.ToString();
  }
}

TEST(IpPacket, RoundTripsBothFamilies) {
  for (auto [src, dst] :
       {std::pair{addr("10.8.0.2"), addr("192.0.2.7")}, std::pair{addr("fd00::2"), addr("2001:db8::7")}}) {
    Segment s{50000, 443, 7, 9, kAck | kFin, 4096, 0, "payload"};
    std::string packet = BuildIp(src, dst, kProtocolTcp, BuildSegment(src, dst, s), 77);
    auto ip = ParseIp(packet);
    ASSERT_TRUE(ip) << ip.error().What();
    EXPECT_EQ(ip->src, src);
    EXPECT_EQ(ip->dst, dst);
    EXPECT_EQ(ip->protocol, kProtocolTcp);
    auto got = ParseSegment(ip->src, ip->dst, ip->payload);
    ASSERT_TRUE(got) << got.error().What();
    EXPECT_EQ(got->srcPort, 50000);
    EXPECT_EQ(got->dstPort, 443);
    EXPECT_EQ(got->seq, 7u);
    EXPECT_EQ(got->ack, 9u);
    EXPECT_EQ(got->flags, kAck | kFin);
    EXPECT_EQ(got->window, 4096);
    EXPECT_EQ(got->payload, "payload");
    EXPECT_EQ(got->Length(), 8u);
  }
}

TEST(IpPacket, TrailingBytesPastTheLengthAreDropped) {
  Address a = addr("10.0.0.1"), b = addr("10.0.0.2");
  std::string packet = BuildIp(a, b, kProtocolTcp, BuildSegment(a, b, Segment{1, 2, 0, 0, kAck, 0, 0, "x"}), 1);
  std::string padded = packet + "padding";
  auto ip = ParseIp(padded);
  ASSERT_TRUE(ip);
  EXPECT_TRUE(ParseSegment(a, b, ip->payload));
}

std::string validV4() {
  Address a = addr("10.0.0.1"), b = addr("10.0.0.2");
  return BuildIp(a, b, kProtocolTcp, BuildSegment(a, b, Segment{1, 2, 3, 4, kAck, 100, 1400, "data"}), 1);
}

std::string validV6() {
  Address a = addr("fd00::1"), b = addr("fd00::2");
  return BuildIp(a, b, kProtocolTcp, BuildSegment(a, b, Segment{1, 2, 3, 4, kAck, 100, 0, "data"}), 1);
}

std::string withByte(std::string p, size_t at, int value) {
  p.replace(at, 1, 1, char(value));
  return p;
}

std::string fixV4Checksum(std::string p) {
  p[10] = p[11] = 0;
  uint16_t c = InternetChecksum(std::string_view(p).substr(0, 20));
  p[10] = char(c >> 8);
  p[11] = char(c);
  return p;
}

TEST(IpPacket, RefusesMalformedPackets) {
  std::string v6 = validV6();
  // An IPv6 packet with a hop-by-hop header that claims more bytes than there are.
  std::string v6Ext = withByte(withByte(v6, 6, 0), 41, 0xff);
  struct Case {
    const char* name;
    std::string packet;
  } cases[] = {
      {"empty", ""},
      {"one byte", "\x45"},
      {"short ipv4 header", validV4().substr(0, 19)},
      {"version 5", withByte(validV4(), 0, 0x55)},
      {"ipv4 header length 4 words", fixV4Checksum(withByte(validV4(), 0, 0x44))},
      {"ipv4 header longer than packet", fixV4Checksum(withByte(validV4(), 0, 0x4f)).substr(0, 40)},
      {"ipv4 total length past the end", fixV4Checksum(withByte(validV4(), 3, 0xff))},
      {"ipv4 total length inside header", fixV4Checksum(withByte(withByte(validV4(), 2, 0), 3, 10))},
      {"ipv4 bad header checksum", withByte(validV4(), 10, 0)},
      {"ipv4 more fragments", fixV4Checksum(withByte(validV4(), 6, 0x20))},
      {"ipv4 later fragment", fixV4Checksum(withByte(validV4(), 7, 0x01))},
      {"short ipv6 header", v6.substr(0, 39)},
      {"ipv6 payload length past the end", withByte(v6, 4, 0x10)},
      {"ipv6 fragment header", withByte(v6, 6, 44)},
      {"ipv6 extension header cut short", v6Ext},
  };
  for (const auto& c : cases) EXPECT_FALSE(ParseIp(c.packet)) << c.name;
}

TEST(TcpSegment, RefusesMalformedSegments) {
  Address a = addr("10.0.0.1"), b = addr("10.0.0.2");
  std::string good = BuildSegment(a, b, Segment{1, 2, 3, 4, kAck, 100, 1400, "data"});
  struct Case {
    const char* name;
    std::string seg;
  } cases[] = {
      {"empty", ""},
      {"short header", good.substr(0, 19)},
      {"data offset below five words", withByte(good, 12, 0x40)},
      {"data offset past the end", withByte(good, 12, 0xf0)},
      {"bad checksum", withByte(good, 16, good[16] ^ 1)},
      {"payload changed", withByte(good, good.size() - 1, 'x')},
  };
  for (const auto& c : cases) EXPECT_FALSE(ParseSegment(a, b, c.seg)) << c.name;
  // The same bytes claimed by other addresses fail the pseudo-header checksum.
  EXPECT_FALSE(ParseSegment(a, addr("10.0.0.3"), good));
  EXPECT_TRUE(ParseSegment(a, b, good));
}

// Builds a SYN whose options area holds `options` (padded to whole words) with a valid checksum.
std::string synWithOptions(const Address& a, const Address& b, std::string options) {
  while (options.size() % 4) options += char(0);
  std::string seg = BuildSegment(a, b, Segment{1, 2, 3, 0, kSyn, 100, 0, {}});
  seg[12] = char(((20 + options.size()) / 4) << 4);
  seg.insert(20, options);
  seg[16] = seg[17] = 0;
  Checksum c;
  c.AddPseudoHeader(a, b, kProtocolTcp, uint32_t(seg.size()));
  c.Add(seg);
  uint16_t sum = c.Finish();
  seg[16] = char(sum >> 8);
  seg[17] = char(sum);
  return seg;
}

TEST(TcpSegment, ReadsMssAmongOtherOptionsAndSurvivesBrokenOnes) {
  Address a = addr("10.0.0.1"), b = addr("10.0.0.2");
  struct Case {
    const char* name;
    std::string options;
    uint16_t mss;
  } cases[] = {
      {"mss alone", bytes({2, 4, 0x05, 0xb4}), 1460},
      {"after nops and window scale", bytes({1, 1, 3, 3, 7, 2, 4, 0x02, 0x18}), 536},
      {"after sack permitted and timestamps", bytes({4, 2, 8, 10, 0, 0, 0, 1, 0, 0, 0, 0, 2, 4, 0x04, 0xc4}), 1220},
      {"end of list first", bytes({0, 2, 4, 0x05, 0xb4}), 0},
      {"zero length option", bytes({5, 0, 2, 4, 0x05, 0xb4}), 0},
      {"option longer than the area", bytes({5, 40, 2, 4}), 0},
      {"mss with wrong length", bytes({2, 3, 5, 1}), 0},
      {"kind without length byte", bytes({1, 1, 1, 8}), 0},
  };
  for (const auto& c : cases) {
    auto s = ParseSegment(a, b, synWithOptions(a, b, c.options));
    ASSERT_TRUE(s) << c.name;
    EXPECT_EQ(s->mss, c.mss) << c.name;
  }
}

TEST(TcpSegment, ReadsWindowScaleAndSelectiveAcknowledgementOptions) {
  Address a = addr("10.0.0.1"), b = addr("10.0.0.2");
  struct Case {
    const char* name;
    std::string options;
    int scale;
    bool sackPermitted;
    std::vector<SackBlock> sack;
  } cases[] = {
      {"kernel's syn-ack without timestamps", bytes({2, 4, 5, 0xb4, 1, 1, 4, 2, 1, 3, 3, 7}), 7, true, {}},
      {"scale of zero", bytes({3, 3, 0}), 0, false, {}},
      {"scale above fourteen is read as fourteen", bytes({3, 3, 15}), 14, false, {}},
      {"scale with wrong length is ignored", bytes({3, 4, 7, 0, 4, 2}), -1, true, {}},
      {"sack permitted with wrong length is ignored", bytes({4, 3, 0, 3, 3, 2}), 2, false, {}},
      {"one block", bytes({1, 1, 5, 10, 0, 0, 0, 10, 0, 0, 0, 20}), -1, false, {{10, 20}}},
      {"two blocks",
       bytes({5, 18, 0, 0, 1, 0, 0, 0, 2, 0, 0xff, 0xff, 0xff, 0xf0, 0, 0, 0, 0x10}),
       -1,
       false,
       {{256, 512}, {0xfffffff0, 0x10}}},
      {"block list not a whole number of blocks is ignored", bytes({5, 6, 0, 0, 0, 1, 3, 3, 1}), 1, false, {}},
      {"empty block list is ignored", bytes({5, 2, 4, 2}), -1, true, {}},
  };
  for (const auto& c : cases) {
    auto s = ParseSegment(a, b, synWithOptions(a, b, c.options));
    ASSERT_TRUE(s) << c.name;
    EXPECT_EQ(s->windowScale, c.scale) << c.name;
    EXPECT_EQ(s->sackPermitted, c.sackPermitted) << c.name;
    EXPECT_EQ(std::vector<SackBlock>(s->sack.begin(), s->sack.begin() + s->sackCount), c.sack) << c.name;
  }
}

TEST(TcpSegment, WritesOptionsInWholeWordsAndReadsThemBack) {
  Address a = addr("10.0.0.1"), b = addr("10.0.0.2");
  auto withSack = [](std::vector<SackBlock> blocks) {
    Segment s{1, 2, 3, 4, kAck, 100, 0, "data"};
    s.sackCount = uint8_t(blocks.size());
    std::copy(blocks.begin(), blocks.end(), s.sack.begin());
    return s;
  };
  Segment syn{1, 2, 3, 0, kSyn, 65535, 1460, {}};
  syn.windowScale = 6;
  syn.sackPermitted = true;
  struct Case {
    const char* name;
    Segment segment;
    size_t optionBytes;
  } cases[] = {
      {"no options", Segment{1, 2, 3, 4, kAck, 100, 0, "data"}, 0},
      {"syn with mss, sack permitted and scale", syn, 12},
      {"one block", withSack({{10, 20}}), 12},
      {"four blocks", withSack({{10, 20}, {30, 40}, {50, 60}, {0xfffffff0, 5}}), 36},
  };
  for (const auto& c : cases) {
    std::string bytes = BuildSegment(a, b, c.segment);
    EXPECT_EQ(bytes.size(), kTcpHeaderSize + c.optionBytes + c.segment.payload.size()) << c.name;
    auto back = ParseSegment(a, b, bytes);
    ASSERT_TRUE(back) << c.name;
    EXPECT_EQ(back->mss, c.segment.mss) << c.name;
    EXPECT_EQ(back->windowScale, c.segment.windowScale) << c.name;
    EXPECT_EQ(back->sackPermitted, c.segment.sackPermitted) << c.name;
    EXPECT_EQ(back->sackCount, c.segment.sackCount) << c.name;
    for (size_t i = 0; i < back->sackCount; ++i) EXPECT_EQ(back->sack[i], c.segment.sack[i]) << c.name;
    EXPECT_EQ(back->payload, c.segment.payload) << c.name;
  }
}

// Every cut and every single-byte change of a valid packet is either refused or read within bounds;
// the sanitizers catch any read past the end.
TEST(IpPacket, CutsAndFlipsNeverReadOutOfBounds) {
  std::mt19937 rng(7);
  for (const std::string& good : {validV4(), validV6()}) {
    for (size_t cut = 0; cut <= good.size(); ++cut) {
      std::string p = good.substr(0, cut);
      if (auto ip = ParseIp(p)) (void)ParseSegment(ip->src, ip->dst, ip->payload);
    }
    for (int i = 0; i < 2000; ++i) {
      std::string p = good;
      p[rng() % p.size()] = char(rng());
      if (auto ip = ParseIp(p)) (void)ParseSegment(ip->src, ip->dst, ip->payload);
    }
  }
}

}  // namespace packet_test
}  // namespace platform::netstack
