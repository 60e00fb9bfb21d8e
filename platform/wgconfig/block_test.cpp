#include "platform/wgconfig/block.h"

#include <gtest/gtest.h>

#include <string>

#include "base/encoding.h"

namespace platform::wgconfig {
namespace block_test {

base::Key32 filled(uint8_t b) {
  base::Key32 k;
  k.fill(b);
  return k;
}

// `count` copies of the hex text, so a table row reads like the record it checks.
std::string times(std::string_view hex, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += hex;
  return out;
}

WgInterface onePeer(std::string_view endpoint) {
  WgInterface c;
  c.flags = kWgHasPrivateKey | kWgHasListenPort | kWgReplacePeers;
  c.listenPort = 51820;
  c.privateKey = filled(0x11);
  WgPeer p;
  p.flags = kWgHasPublicKey | kWgHasPresharedKey | kWgHasKeepalive | kWgHasEndpoint | kWgReplaceAllowed;
  p.publicKey = filled(0x22);
  p.presharedKey = filled(0x33);
  p.keepalive = 25;
  p.endpoint = *ParseAddrPort(endpoint);
  p.allowed = {*ParsePrefix("10.0.0.0/8"), *ParsePrefix("fd00:1::/64")};
  c.peers = {p};
  return c;
}

const std::string kInterfaceRecord =
    "0e000000"         // private key, listen port, replace peers
    "6cca"             // 51820
    + times("11", 32)  // private key
    + times("00", 32)  // public key: the driver's to report
    + "0000"           // to the 4-byte peer count
    + "01000000"       // one peer
    + "00000000";      // to 80
const std::string kPeerHead =
    "2f000000"  // public key, preshared key, keepalive, endpoint, replace allowed
    "00000000"  // reserved
    + times("22", 32) + times("33", 32) +
    "1900"                                     // keepalive 25 s
    "0000";                                    // to the 4-byte endpoint
const std::string kPeerTail = times("00", 24)  // sent, received, last handshake
                              + "02000000"     // two allowed ranges
                              + "00000000";    // to 136
const std::string kAllowed = "0a000000" + times("00", 12) +
                             "0200"
                             "08" +
                             times("00", 5)  // 10.0.0.0/8
                             + "fd000001" + times("00", 12) +
                             "1700"
                             "40" +
                             times("00", 5);  // fd00:1::/64

TEST(WgBlock, OnePeerLaidOutAsTheDriverReadsIt) {
  struct Case {
    std::string endpoint;
    std::string sockaddr;  // 28 bytes
  } cases[] = {
      {"203.0.113.5:51820",
       "0200"
       "ca6c"
       "cb007105" +
           times("00", 8) + times("00", 12)},
      {"[2001:db8::1]:443",
       "1700"
       "01bb"
       "00000000"
       "20010db8000000000000000000000001"
       "00000000"},
  };
  for (const auto& c : cases) {
    auto block = EncodeBlock(onePeer(c.endpoint));
    ASSERT_TRUE(block) << block.error().What();
    std::string want = kInterfaceRecord + kPeerHead + c.sockaddr + kPeerTail + kAllowed;
    EXPECT_EQ(want.size() / 2, kInterfaceSize + kPeerSize + 2 * kAllowedSize);
    EXPECT_EQ(base::HexEncode(std::string_view(reinterpret_cast<const char*>(block->data()), block->size())), want)
        << c.endpoint;
  }
}

void expectSame(const WgInterface& got, const WgInterface& want) {
  EXPECT_EQ(got.flags, want.flags);
  EXPECT_EQ(got.listenPort, want.listenPort);
  EXPECT_EQ(got.privateKey, want.privateKey);
  ASSERT_EQ(got.peers.size(), want.peers.size());
  for (size_t i = 0; i < got.peers.size(); ++i) {
    const auto& g = got.peers[i];
    const auto& w = want.peers[i];
    EXPECT_EQ(g.flags, w.flags);
    EXPECT_EQ(g.publicKey, w.publicKey);
    EXPECT_EQ(g.presharedKey, w.presharedKey);
    EXPECT_EQ(g.keepalive, w.keepalive);
    EXPECT_EQ(g.endpoint, w.endpoint);
    EXPECT_EQ(g.allowed, w.allowed);
    EXPECT_EQ(g.rxBytes, w.rxBytes);
    EXPECT_EQ(g.txBytes, w.txBytes);
    EXPECT_EQ(g.lastHandshake, w.lastHandshake);
  }
}

void putU64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST(WgBlock, ReadBackWithTheCountersTheDriverReports) {
  for (auto endpoint : {"203.0.113.5:51820", "[2001:db8::1]:443"}) {
    WgInterface config = onePeer(endpoint);
    auto block = EncodeBlock(config);
    ASSERT_TRUE(block);
    size_t peer = kInterfaceSize;
    putU64(*block, peer + 104, 1234567);                  // sent
    putU64(*block, peer + 112, 7654321);                  // received
    putU64(*block, peer + 120, 133'000'000'000'000'000);  // 100-ns units since 1601
    config.peers[0].txBytes = 1234567;
    config.peers[0].rxBytes = 7654321;
    config.peers[0].lastHandshake = 133'000'000'000'000'000;
    auto back = DecodeBlock(*block);
    ASSERT_TRUE(back) << back.error().What();
    expectSame(*back, config);
  }
  WgInterface bare;
  auto block = EncodeBlock(bare);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->size(), kInterfaceSize);
  auto back = DecodeBlock(*block);
  ASSERT_TRUE(back);
  expectSame(*back, bare);
}

// A copy of exactly `size` bytes on the heap, so a read past its end is a fault the sanitizer sees.
std::vector<uint8_t> cut(const std::vector<uint8_t>& block, size_t size) {
  std::vector<uint8_t> out(block.begin(), block.begin() + static_cast<ptrdiff_t>(std::min(size, block.size())));
  out.resize(size, 0);
  out.shrink_to_fit();
  return out;
}

TEST(WgBlock, DamagedBlocksAreRefused) {
  auto whole = *EncodeBlock(onePeer("203.0.113.5:51820"));
  size_t peer = kInterfaceSize, allowed = kInterfaceSize + kPeerSize;
  auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
    auto b = whole;
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<ptrdiff_t>(at));
    return b;
  };
  struct Case {
    std::string what;
    std::vector<uint8_t> block;
    std::string error;
  } cases[] = {
      {"empty", cut(whole, 0), "ends inside the interface"},
      {"short interface", cut(whole, 72), "ends inside the interface"},
      {"no peer record", cut(whole, kInterfaceSize), "ends inside a peer"},
      {"half a peer", cut(whole, peer + 64), "ends inside a peer"},
      {"one allowed range of two", cut(whole, allowed + kAllowedSize), "ends inside an allowed range"},
      {"not 8-byte records", cut(whole, whole.size() - 4), "not made of 8-byte aligned records"},
      {"odd tail", cut(whole, whole.size() + 3), "not made of 8-byte aligned records"},
      {"bytes past the end", cut(whole, whole.size() + 8), "8 bytes past the configuration's last record"},
      {"peer count too high", patched(72, {0xff, 0xff, 0xff, 0xff}), "ends inside a peer"},
      {"allowed count too high", patched(peer + 128, {0x03}), "ends inside an allowed range"},
      {"endpoint family", patched(peer + 76, {0x0a, 0x00}), "endpoint of unknown address family 10"},
      {"allowed family", patched(allowed + 16, {0x63, 0x00}), "allowed range of family 99"},
      {"v4 length", patched(allowed + 18, {33}), "allowed range of family 2 and length 33"},
  };
  for (const auto& c : cases) {
    auto got = DecodeBlock(c.block);
    ASSERT_FALSE(got) << c.what;
    EXPECT_NE(got.error().What().find(c.error), std::string::npos) << c.what << ": " << got.error().What();
  }
}

TEST(WgBlock, AnAllowedRangeWithoutAnAddressIsNotEncoded) {
  for (auto bad : {Prefix{}, Prefix{*ParseAddress("10.0.0.0"), 33}, Prefix{*ParseAddress("::"), 129}}) {
    WgInterface c = onePeer("203.0.113.5:51820");
    c.peers[0].allowed.push_back(bad);
    EXPECT_FALSE(EncodeBlock(c)) << bad.bits;
  }
}

}  // namespace block_test
}  // namespace platform::wgconfig
