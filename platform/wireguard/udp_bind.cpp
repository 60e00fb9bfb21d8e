#include "platform/wireguard/udp_bind.h"

#include <array>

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
// Datagrams taken by one system call when a burst is waiting.
constexpr size_t kBatch = 32;
// Room for a burst of a fast peer while the device is busy with earlier packets; datagrams beyond
// it are lost, and the tunnel's connections take that as congestion.
constexpr size_t kReceiveBuffer = 4u << 20;

// The buffers of one receive loop: a burst is taken with one call and handed out one datagram
// at a time, each saying whether more of the burst follow.
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<UdpBind::Sockets> keep, UdpSocket& socket)
      : keep_(std::move(keep)), socket_(socket) {
    // Left uninitialised: the system writes only the bytes that arrive.
    for (auto& b : bufs_) b.reset(new uint8_t[kMaxDatagram]);
    for (size_t i = 0; i < kBatch; ++i) spans_[i] = {bufs_[i].get(), kMaxDatagram};
  }

  base::Result<Datagram> Next() {
    for (;;) {
      if (next_ == taken_) {
        auto n = socket_.ReceiveMany(spans_, got_);
        if (!n) {
          if (n.error().IsClosed()) return base::Fail(BindClosed());
          return base::Fail(base::Wrap("bind: receive failed", n.error()));
        }
        next_ = 0;
        taken_ = *n;
        continue;
      }
      size_t i = next_++;
      // A port-unreachable report for an earlier send concerns that send only.
      if (got_[i].reset) continue;
      Datagram d{std::string(reinterpret_cast<const char*>(bufs_[i].get()), got_[i].size), got_[i].from};
      d.more = next_ < taken_;
      return d;
    }
  }

 private:
  std::shared_ptr<UdpBind::Sockets> keep_;  // the socket stays alive while its loop runs
  UdpSocket& socket_;
  std::array<std::unique_ptr<uint8_t[]>, kBatch> bufs_;
  std::array<std::span<uint8_t>, kBatch> spans_;
  std::array<platform::Datagram, kBatch> got_;
  size_t next_ = 0;
  size_t taken_ = 0;
};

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
  // Each receiver runs in one loop of its own, so its buffers are never shared.
  auto v4r = std::make_shared<Receiver>(s, *s->v4);
  opened.receivers.push_back([v4r] { return v4r->Next(); });
  if (s->v6) {
    auto v6r = std::make_shared<Receiver>(s, *s->v6);
    opened.receivers.push_back([v6r] { return v6r->Next(); });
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
