#include "relay/proxy.h"

#include <array>

#include "platform/wireguard/messages.h"
#include "relay/frame.h"

namespace relay {
namespace {

// A WireGuard message as a tunnel sends it: a known type with zero reserved bytes, at the
// exact size of its type or, for transport data, no shorter than an empty sealed packet.
bool isWireGuardMessage(std::span<const uint8_t> datagram) {
  namespace wg = platform::wireguard;
  std::string_view msg(reinterpret_cast<const char*>(datagram.data()), datagram.size());
  switch (wg::MessageType(msg)) {
    case wg::kInitiationType: return msg.size() == wg::kInitiationSize;
    case wg::kResponseType: return msg.size() == wg::kResponseSize;
    case wg::kCookieReplyType: return msg.size() == wg::kCookieReplySize;
    case wg::kTransportType: return msg.size() >= wg::kTransportMinSize;
    default: return false;
  }
}

}  // namespace

base::Result<std::unique_ptr<platform::Conn>> DialPlain(std::string_view address, base::Duration limit) {
  auto to = base::ParseAddrPort(address);
  if (!to) return base::Fail("dial tcp " + std::string(address) + ": not a numeric address and port");
  auto conn = platform::DialTcp(*to, limit);
  if (!conn) return base::Fail(conn.error());
  return std::unique_ptr<platform::Conn>(std::move(*conn));
}

base::Result<std::unique_ptr<Proxy>> NewProxy(std::string server, DialFunc dial, const base::Clock& clock) {
  auto local = platform::BindUdp({platform::Address::Loopback4(), 0});
  if (!local) return base::Fail(local.error());
  return NewProxyOn(std::move(*local), std::move(server), std::move(dial), clock);
}

std::unique_ptr<Proxy> NewProxyOn(std::unique_ptr<platform::UdpSocket> local, std::string server, DialFunc dial,
                                  const base::Clock& clock) {
  if (!dial) dial = DialPlain;
  auto p = std::make_unique<Proxy>(std::move(local), std::move(server), std::move(dial), clock);
  p->start();
  return p;
}

Proxy::Proxy(std::unique_ptr<platform::UdpSocket> local, std::string server, DialFunc dial, const base::Clock& clock)
    : local_(std::move(local)), server_(std::move(server)), dial_(std::move(dial)), clock_(clock) {}

Proxy::~Proxy() {
  Close();
  if (up_.joinable()) up_.join();
  std::vector<std::jthread> downs;
  {
    std::lock_guard lock(mu_);
    downs.swap(downs_);
  }
  downs.clear();  // joins each
}

void Proxy::start() {
  up_ = std::jthread([this] { upward(); });
}

std::string Proxy::Addr() const { return local_->LocalAddr().ToString(); }

void Proxy::Close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    if (conn_) conn_->Close();
  }
  local_->Close();
}

void Proxy::upward() {
  std::array<uint8_t, kMaxPacket> buf;
  std::vector<uint8_t> batch;
  batch.reserve(kBatchBytes + kMaxPacket + 2);
  for (;;) {
    local_->ClearDeadlines();
    auto got = local_->ReceiveFrom(buf);
    if (!got) return;  // the socket was closed
    batch.clear();
    take(*got, buf, batch);
    // Datagrams that are already waiting go out in the same write: one system call and one TCP
    // segment for a burst instead of one each.
    bool closed = false;
    while (batch.size() < kBatchBytes) {
      local_->SetReadDeadline(base::Duration::zero());
      auto more = local_->ReceiveFrom(buf);
      if (!more) {
        closed = !more.error().IsTimeout();
        break;
      }
      take(*more, buf, batch);
    }
    if (closed) return;
    if (batch.empty()) continue;
    bool stop = false;
    auto conn = connection(stop);
    if (stop) return;
    if (!conn) continue;
    conn->SetWriteDeadline(kWriteLimit);
    if (!conn->Write(batch)) drop(conn);
  }
}

void Proxy::take(const platform::Datagram& got, std::span<const uint8_t> buf, std::vector<uint8_t>& batch) {
  // A fault of one datagram loses that datagram only: a cut packet is useless to the
  // server, and a reset reports an earlier send, not this socket's end.
  if (got.reset || got.truncated) return;
  // Only a tunnel's WireGuard message travels, and only its sender becomes the peer that
  // replies go to: any other datagram on the loopback port, an empty one included, is
  // dropped alone and changes nothing.
  std::span<const uint8_t> packet = buf.first(got.size);
  if (!isWireGuardMessage(packet) || !AppendFrame(batch, packet)) return;
  std::lock_guard lock(mu_);
  peer_ = got.from;
}

std::shared_ptr<platform::Conn> Proxy::connection(bool& stop) {
  {
    std::lock_guard lock(mu_);
    if (conn_) return conn_;
  }
  // A clock set back counts as a long pause, so it cannot hold the dialling off.
  base::Time now = clock_.Now();
  if (lastDial_) {
    base::Duration since = now - *lastDial_;
    if (since >= base::Duration::zero() && since < kDialSpacing) return nullptr;
  }
  lastDial_ = now;
  auto dialled = dial_(server_, kDialLimit);
  if (!dialled) return nullptr;
  std::shared_ptr<platform::Conn> conn = std::move(*dialled);

  std::vector<std::jthread> ended;
  {
    std::lock_guard lock(mu_);
    if (closed_) {
      conn->Close();
      stop = true;
      return nullptr;
    }
    conn_ = conn;
    // Every earlier connection was dropped and closed, so its task is ending.
    ended.swap(downs_);
    downs_.emplace_back([this, conn] { downward(conn); });
  }
  ended.clear();  // joined outside the lock: an ending task takes it in drop()
  return conn;
}

void Proxy::downward(std::shared_ptr<platform::Conn> conn) {
  std::array<uint8_t, kMaxPacket> buf;
  FrameReader frames(*conn);
  for (;;) {
    conn->SetReadDeadline(kQuietLimit);
    auto n = frames.Next(buf);
    if (!n) {
      drop(conn);
      return;
    }
    std::optional<platform::AddrPort> peer;
    {
      std::lock_guard lock(mu_);
      peer = peer_;
    }
    if (peer) (void)local_->SendTo(std::span<const uint8_t>(buf.data(), *n), *peer);
  }
}

void Proxy::drop(const std::shared_ptr<platform::Conn>& conn) {
  // Forgotten before it is closed, so once a connection is seen closed the next datagram
  // dials instead of meeting the dead connection.
  {
    std::lock_guard lock(mu_);
    if (conn_ == conn) conn_.reset();
  }
  conn->Close();
}

}  // namespace relay
