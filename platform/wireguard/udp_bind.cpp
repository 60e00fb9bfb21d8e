#include "platform/wireguard/udp_bind.h"

#include "platform/net.h"

namespace platform::wireguard {

// The sockets of one Open. Receive functions keep them alive, so a receive loop that is
// still running after Close never meets a socket that is gone.
struct UdpBind::Sockets {
  std::unique_ptr<UdpSocket> v4;
  std::unique_ptr<UdpSocket> v6;
};

namespace {

constexpr size_t kMaxDatagram = 65535;
// Room for a burst of a fast peer while the device is busy with earlier packets; datagrams beyond
// it are lost, and the tunnel's connections take that as congestion.
constexpr size_t kReceiveBuffer = 4u << 20;

// Receives into `buf`, a buffer of the largest size that the receive loop keeps, and hands out a
// right-sized copy.
base::Result<Datagram> receiveOn(UdpSocket& socket, std::string& buf) {
  while (true) {
    auto got = socket.ReceiveFrom({reinterpret_cast<uint8_t*>(buf.data()), buf.size()});
    if (!got) {
      if (got.error().IsClosed()) return base::Fail(BindClosed());
      return base::Fail(base::Wrap("bind: receive failed", got.error()));
    }
    // A port-unreachable report for an earlier send concerns that send only.
    if (got->reset) continue;
    return Datagram{buf.substr(0, got->size), got->from};
  }
}

}  // namespace

UdpBind::~UdpBind() { (void)Close(); }

base::Result<Bind::Opened> UdpBind::Open(uint16_t port) {
  std::lock_guard lock(mu_);
  if (sockets_) return base::Fail("bind: already open");
  auto s = std::make_shared<Sockets>();
  auto v4 = BindUdp({Address::V4(0, 0, 0, 0), port}, kReceiveBuffer);
  if (!v4) return base::Fail(base::Wrap("bind: cannot open UDP port", v4.error()));
  s->v4 = std::move(*v4);
  uint16_t bound = s->v4->LocalAddr().port;
  // IPv6 is a bonus: a machine without it still gets an IPv4 carrier.
  if (auto v6 = BindUdp({Address::V6({}), bound}, kReceiveBuffer)) s->v6 = std::move(*v6);
  Opened opened;
  opened.port = bound;
  // Each receiver runs in one loop of its own, so its buffer is never shared.
  opened.receivers.push_back([s, buf = std::string(kMaxDatagram, '\0')]() mutable { return receiveOn(*s->v4, buf); });
  if (s->v6) {
    opened.receivers.push_back([s, buf = std::string(kMaxDatagram, '\0')]() mutable { return receiveOn(*s->v6, buf); });
  }
  sockets_ = s;
  return opened;
}

base::Result<void> UdpBind::Close() {
  std::shared_ptr<Sockets> s;
  {
    std::lock_guard lock(mu_);
    s = std::move(sockets_);
  }
  if (!s) return {};
  s->v4->Close();
  if (s->v6) s->v6->Close();
  return {};
}

base::Result<void> UdpBind::Send(std::span<const std::string> packets, const Endpoint& to) {
  std::shared_ptr<Sockets> s;
  {
    std::lock_guard lock(mu_);
    s = sockets_;
  }
  if (!s) return base::Fail("bind: not open");
  UdpSocket* socket = to.address.IsV6() ? s->v6.get() : s->v4.get();
  if (socket == nullptr) return base::Fail("bind: no socket for this address family");
  for (const auto& p : packets) {
    auto sent = socket->SendTo({reinterpret_cast<const uint8_t*>(p.data()), p.size()}, to);
    if (!sent) return base::Fail(base::Wrap("bind: send failed", sent.error()));
  }
  return {};
}

}  // namespace platform::wireguard
