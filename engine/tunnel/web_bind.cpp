#include "engine/tunnel/web_bind.h"

#include <array>

#include "relay/frame.h"

namespace engine::tunnel {
namespace {

namespace wireguard = platform::wireguard;

constexpr size_t kInitiationSize = 148;
constexpr char kInitiationType = 1;

std::span<const uint8_t> bytesOf(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

}  // namespace

base::Result<std::shared_ptr<WebBind>> WebBind::Make(std::shared_ptr<wireguard::Bind> udp, std::string server,
                                                     std::string_view endpoint, relay::DialFunc dial,
                                                     const base::Clock& clock, WebTimings timings) {
  auto ep = udp->ParseEndpoint(endpoint);
  if (!ep) return base::Fail(ep.error());
  if (!dial) dial = relay::DialPlain;
  return std::shared_ptr<WebBind>(new WebBind(std::move(udp), std::move(server), *ep, std::move(dial), clock, timings));
}

WebBind::WebBind(std::shared_ptr<wireguard::Bind> udp, std::string server, wireguard::Endpoint ep, relay::DialFunc dial,
                 const base::Clock& clock, WebTimings timings)
    : udp_(std::move(udp)),
      server_(std::move(server)),
      ep_(ep),
      dial_(std::move(dial)),
      clock_(clock),
      timings_(timings) {}

WebBind::~WebBind() {
  (void)Close();
  std::jthread dialer;
  {
    std::lock_guard lock(mu_);
    dialer.swap(dialer_);
  }
}

base::Result<wireguard::Bind::Opened> WebBind::Open(uint16_t port) {
  auto opened = udp_->Open(port);
  if (!opened) return opened;
  uint64_t opening = 0;
  {
    std::lock_guard lock(mu_);
    closed_ = false;
    opening = ++opening_;
  }
  // Only a message the device authenticated counts as UDP heard again: a stray or forged
  // datagram to the port must not pull the tunnel off a working web path.
  for (auto& receive : opened->receivers) {
    receive = [this, inner = std::move(receive)]() -> base::Result<wireguard::Datagram> {
      auto got = inner();
      if (got) got->authentic = [this] { heard(); };
      return got;
    };
  }
  opened->receivers.push_back([this, opening] { return receiveTcp(opening); });
  return opened;
}

base::Result<void> WebBind::Close() {
  {
    std::lock_guard lock(mu_);
    if (!closed_) {
      closed_ = true;
      setConn(nullptr);
    }
  }
  cv_.notify_all();
  return udp_->Close();
}

base::Result<wireguard::Endpoint> WebBind::ParseEndpoint(std::string_view text) { return udp_->ParseEndpoint(text); }

void WebBind::SetBack(std::function<void()> back) {
  std::lock_guard lock(mu_);
  back_ = std::move(back);
}

void WebBind::setConn(std::shared_ptr<platform::Conn> conn) {
  if (tcp_ && tcp_ != conn) tcp_->Close();
  tcp_ = std::move(conn);
  ++changes_;
  cv_.notify_all();
}

void WebBind::heard() {
  std::function<void()> back;
  {
    std::lock_guard lock(mu_);
    if (!web_) return;
    web_ = false;
    setConn(nullptr);
    back = back_;
  }
  if (back) back();
}

bool WebBind::hello(std::string_view packet, base::Time now) {
  if (!web_ || packet.size() != kInitiationSize || packet[0] != kInitiationType || now < helloAt_) return false;
  if (helloWait_ <= base::Duration::zero()) helloWait_ = timings_.firstProbe;
  helloAt_ = now + helloWait_;
  return true;
}

void WebBind::Use(bool web) {
  std::lock_guard lock(mu_);
  if (web_ == web) return;
  web_ = web;
  if (web) {
    if (helloWait_ <= base::Duration::zero()) helloWait_ = timings_.firstProbe;
    helloAt_ = clock_.Now() + helloWait_;
  } else {
    setConn(nullptr);
  }
}

void WebBind::Returned(bool stable) {
  std::lock_guard lock(mu_);
  if (stable) {
    helloWait_ = timings_.firstProbe;
  } else {
    helloWait_ = std::min(std::max(helloWait_, timings_.firstProbe) * 2, timings_.longestProbe);
  }
}

bool WebBind::OnWeb() const {
  std::lock_guard lock(mu_);
  return web_;
}

base::Duration WebBind::ProbeSpacing() const {
  std::lock_guard lock(mu_);
  return helloWait_;
}

base::Result<void> WebBind::Send(std::span<const std::string> packets, const wireguard::Endpoint& to) {
  bool web = false;
  std::shared_ptr<platform::Conn> conn;
  std::vector<std::string> probes;
  std::jthread finished;
  {
    std::lock_guard lock(mu_);
    web = web_;
    conn = tcp_;
    if (web && !conn && !dialing_ && !closed_) {
      dialing_ = true;
      finished.swap(dialer_);  // a dial that ended earlier; joined below, outside the lock
      dialer_ = std::jthread([this] { dial(); });
    }
    if (web) {
      base::Time now = clock_.Now();
      for (const auto& p : packets) {
        if (hello(p, now)) probes.push_back(p);
      }
    }
  }
  if (!web) return udp_->Send(packets, to);
  if (!probes.empty()) (void)udp_->Send(probes, to);
  if (conn) writeFrames(packets, conn);
  // Nothing on the web way is the device's concern: a lost packet is like one lost on UDP.
  return {};
}

void WebBind::writeFrames(std::span<const std::string> packets, const std::shared_ptr<platform::Conn>& conn) {
  std::lock_guard write(writeMu_);
  for (const auto& p : packets) {
    conn->SetWriteDeadline(kWebWriteLimit);
    if (!relay::WriteFrame(*conn, bytesOf(p))) {
      std::lock_guard lock(mu_);
      if (tcp_ == conn) setConn(nullptr);
      return;
    }
  }
}

void WebBind::dial() {
  auto dialled = dial_(server_, kWebDialLimit);
  std::shared_ptr<platform::Conn> conn;
  if (dialled) conn = std::move(*dialled);
  std::lock_guard lock(mu_);
  dialing_ = false;
  if (!conn) return;
  if (closed_ || !web_) {
    conn->Close();
    return;
  }
  setConn(std::move(conn));
}

base::Result<wireguard::Datagram> WebBind::receiveTcp(uint64_t opening) {
  std::array<uint8_t, relay::kMaxPacket> buf;
  for (;;) {
    std::shared_ptr<platform::Conn> conn;
    {
      std::unique_lock lock(mu_);
      if (closed_ || opening != opening_) return base::Fail(wireguard::BindClosed());
      if (!tcp_) {
        uint64_t seen = changes_;
        cv_.wait(lock, [&] { return closed_ || opening != opening_ || changes_ != seen; });
        continue;
      }
      conn = tcp_;
    }
    conn->SetReadDeadline(kWebQuietLimit);
    auto n = relay::ReadFrame(*conn, buf);
    if (!n) {
      std::lock_guard lock(mu_);
      if (tcp_ == conn) setConn(nullptr);
      continue;
    }
    return wireguard::Datagram{std::string(reinterpret_cast<const char*>(buf.data()), *n), ep_, nullptr};
  }
}

}  // namespace engine::tunnel
