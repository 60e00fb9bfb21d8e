// Our configuration into the driver's records and back. Offsets are those of the driver's
// records; the flags are translated bit by bit, since the driver numbers them its own way.

#include "platform/wgconfig/block.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/crypto.h"

namespace platform::wgconfig {
namespace {

// Interface record.
constexpr size_t kIfFlags = 0, kIfListenPort = 4, kIfPrivateKey = 6, kIfPublicKey = 38, kIfPeersCount = 72;
// Peer record.
constexpr size_t kPeerFlags = 0, kPeerPublicKey = 8, kPeerPresharedKey = 40, kPeerKeepalive = 72, kPeerEndpoint = 76,
                 kPeerTxBytes = 104, kPeerRxBytes = 112, kPeerLastHandshake = 120, kPeerAllowedCount = 128;
// Allowed-address record.
constexpr size_t kAllowedAddress = 0, kAllowedFamily = 16, kAllowedCidr = 18;
// Endpoint (a socket address of either family, 28 bytes).
constexpr size_t kSockFamily = 0, kSockPort = 2, kSockV4Address = 4, kSockV6Address = 8;

struct FlagPair {
  uint32_t ours;
  uint32_t driver;
};
constexpr FlagPair kInterfaceFlags[] = {
    {kWgHasPrivateKey, 1u << 1},
    {kWgHasListenPort, 1u << 2},
    {kWgReplacePeers, 1u << 3},
};
constexpr FlagPair kPeerFlagPairs[] = {
    {kWgHasPublicKey, 1u << 0}, {kWgHasPresharedKey, 1u << 1}, {kWgHasKeepalive, 1u << 2},
    {kWgHasEndpoint, 1u << 3},  {kWgReplaceAllowed, 1u << 5},
};

template <size_t N>
uint32_t toDriver(const FlagPair (&pairs)[N], uint32_t ours) {
  uint32_t out = 0;
  for (const auto& p : pairs)
    if (ours & p.ours) out |= p.driver;
  return out;
}
// Flags of the driver's that we do not speak of (its interface public key, peer removal) drop.
template <size_t N>
uint32_t fromDriver(const FlagPair (&pairs)[N], uint32_t driver) {
  uint32_t out = 0;
  for (const auto& p : pairs)
    if (driver & p.driver) out |= p.ours;
  return out;
}

class Writer {
 public:
  explicit Writer(std::vector<uint8_t>& out) : out_(out) {}
  // Starts a record of `size` zero bytes and answers its offset.
  size_t Record(size_t size) {
    size_t at = out_.size();
    out_.resize(at + size, 0);
    return at;
  }
  void U16(size_t at, uint16_t v) { Bytes(at, {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}); }
  void U16Network(size_t at, uint16_t v) { Bytes(at, {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}); }
  void U32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out_[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  void Bytes(size_t at, std::span<const uint8_t> b) { std::copy(b.begin(), b.end(), out_.begin() + at); }
  void Bytes(size_t at, std::initializer_list<uint8_t> b) { std::copy(b.begin(), b.end(), out_.begin() + at); }

 private:
  std::vector<uint8_t>& out_;
};

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> in) : in_(in) {}
  // The next record of `size` bytes, or none when the block ends inside it.
  bool Next(size_t size, std::span<const uint8_t>& record) {
    if (in_.size() - at_ < size) return false;
    record = in_.subspan(at_, size);
    at_ += size;
    return true;
  }
  size_t Left() const { return in_.size() - at_; }

 private:
  std::span<const uint8_t> in_;
  size_t at_ = 0;
};

uint16_t u16(std::span<const uint8_t> r, size_t at) { return static_cast<uint16_t>(r[at] | r[at + 1] << 8); }
uint16_t u16Network(std::span<const uint8_t> r, size_t at) { return static_cast<uint16_t>(r[at] << 8 | r[at + 1]); }
uint32_t u32(std::span<const uint8_t> r, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | r[at + i];
  return v;
}
uint64_t u64(std::span<const uint8_t> r, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | r[at + i];
  return v;
}
base::Key32 key(std::span<const uint8_t> r, size_t at) {
  base::Key32 k;
  std::copy_n(r.begin() + at, k.size(), k.begin());
  return k;
}

uint16_t familyOf(const Address& a) { return a.IsV4() ? kFamilyV4 : kFamilyV6; }

void writeEndpoint(Writer& w, size_t at, const AddrPort& endpoint) {
  if (!endpoint.address.Valid()) return;
  w.U16(at + kSockFamily, familyOf(endpoint.address));
  w.U16Network(at + kSockPort, endpoint.port);
  w.Bytes(at + (endpoint.address.IsV4() ? kSockV4Address : kSockV6Address), endpoint.address.Bytes());
}

base::Result<AddrPort> readEndpoint(std::span<const uint8_t> peer) {
  auto sock = peer.subspan(kPeerEndpoint, 28);
  uint16_t family = u16(sock, kSockFamily);
  AddrPort out;
  if (family == 0) return out;
  if (family == kFamilyV4) {
    out.address = Address::FromBytes(sock.subspan(kSockV4Address, 4));
  } else if (family == kFamilyV6) {
    out.address = Address::FromBytes(sock.subspan(kSockV6Address, 16));
  } else {
    return base::Fail("wireguard: an endpoint of unknown address family " + std::to_string(family));
  }
  out.port = u16Network(sock, kSockPort);
  return out;
}

base::Result<> writeAllowed(Writer& w, const Prefix& p) {
  int most = p.address.IsV4() ? 32 : 128;
  if (!p.address.Valid() || p.bits < 0 || p.bits > most) {
    return base::Fail("wireguard: an allowed range that is no address range");
  }
  size_t at = w.Record(kAllowedSize);
  w.Bytes(at + kAllowedAddress, p.address.Bytes());
  w.U16(at + kAllowedFamily, familyOf(p.address));
  w.Bytes(at + kAllowedCidr, {static_cast<uint8_t>(p.bits)});
  return {};
}

base::Result<Prefix> readAllowed(std::span<const uint8_t> r) {
  uint16_t family = u16(r, kAllowedFamily);
  int bits = r[kAllowedCidr];
  Prefix p;
  if (family == kFamilyV4 && bits <= 32) {
    p.address = Address::FromBytes(r.subspan(kAllowedAddress, 4));
  } else if (family == kFamilyV6 && bits <= 128) {
    p.address = Address::FromBytes(r.subspan(kAllowedAddress, 16));
  } else {
    return base::Fail("wireguard: an allowed range of family " + std::to_string(family) + " and length " +
                      std::to_string(bits));
  }
  p.bits = bits;
  return p;
}

base::Error truncated(std::string_view what) {
  return base::UnexpectedEnd("wireguard: the configuration ends inside " + std::string(what));
}

}  // namespace

base::Result<std::vector<uint8_t>> EncodeBlock(const WgInterface& config) {
  std::vector<uint8_t> out;
  Writer w(out);
  size_t at = w.Record(kInterfaceSize);
  w.U32(at + kIfFlags, toDriver(kInterfaceFlags, config.flags));
  w.U16(at + kIfListenPort, config.listenPort);
  w.Bytes(at + kIfPrivateKey, config.privateKey);
  w.U32(at + kIfPeersCount, static_cast<uint32_t>(config.peers.size()));
  for (const auto& peer : config.peers) {
    size_t p = w.Record(kPeerSize);
    w.U32(p + kPeerFlags, toDriver(kPeerFlagPairs, peer.flags));
    w.Bytes(p + kPeerPublicKey, peer.publicKey);
    w.Bytes(p + kPeerPresharedKey, peer.presharedKey);
    w.U16(p + kPeerKeepalive, peer.keepalive);
    writeEndpoint(w, p + kPeerEndpoint, peer.endpoint);
    w.U32(p + kPeerAllowedCount, static_cast<uint32_t>(peer.allowed.size()));
    for (const auto& allowed : peer.allowed) {
      if (auto r = writeAllowed(w, allowed); !r) {
        WipeBlock(out);
        return base::Fail(r.error());
      }
    }
  }
  return out;
}

base::Result<WgInterface> DecodeBlock(std::span<const uint8_t> block) {
  if (block.size() % 8 != 0) {
    return base::Fail("wireguard: a configuration of " + std::to_string(block.size()) +
                      " bytes, which is not made of 8-byte aligned records");
  }
  Reader in(block);
  std::span<const uint8_t> r;
  if (!in.Next(kInterfaceSize, r)) return base::Fail(truncated("the interface"));
  WgInterface out;
  out.flags = fromDriver(kInterfaceFlags, u32(r, kIfFlags));
  out.listenPort = u16(r, kIfListenPort);
  out.privateKey = key(r, kIfPrivateKey);
  uint32_t peers = u32(r, kIfPeersCount);
  for (uint32_t i = 0; i < peers; ++i) {
    if (!in.Next(kPeerSize, r)) return base::Fail(truncated("a peer"));
    WgPeer& peer = out.peers.emplace_back();
    peer.flags = fromDriver(kPeerFlagPairs, u32(r, kPeerFlags));
    peer.publicKey = key(r, kPeerPublicKey);
    peer.presharedKey = key(r, kPeerPresharedKey);
    peer.keepalive = u16(r, kPeerKeepalive);
    auto endpoint = readEndpoint(r);
    if (!endpoint) return base::Fail(endpoint.error());
    peer.endpoint = *endpoint;
    peer.txBytes = u64(r, kPeerTxBytes);
    peer.rxBytes = u64(r, kPeerRxBytes);
    peer.lastHandshake = u64(r, kPeerLastHandshake);
    uint32_t allowed = u32(r, kPeerAllowedCount);
    for (uint32_t j = 0; j < allowed; ++j) {
      if (!in.Next(kAllowedSize, r)) return base::Fail(truncated("an allowed range"));
      auto p = readAllowed(r);
      if (!p) return base::Fail(p.error());
      peer.allowed.push_back(*p);
    }
  }
  if (in.Left() != 0) {
    return base::Fail("wireguard: " + std::to_string(in.Left()) + " bytes past the configuration's last record");
  }
  return out;
}

void WipeBlock(std::vector<uint8_t>& block) { base::SecureWipe(block.data(), block.size()); }

}  // namespace platform::wgconfig
