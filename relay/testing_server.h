#pragma once

// Test helper: the server's end of the web relay. Each TCP connection on the listener gets a
// UDP socket of its own towards the WireGuard port; frames from the connection go out as
// datagrams, and datagrams from the WireGuard port come back as frames. Used by the tunnel's
// tests and, as a program, by the interop test in front of a real WireGuard peer.

#include <array>
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/net.h"
#include "relay/frame.h"

namespace relay::testing {

class Server {
 public:
  // Listens on `on` (port 0: one the system picks) and relays to `wireguard`.
  static base::Result<std::unique_ptr<Server>> Start(const platform::AddrPort& on,
                                                     const platform::AddrPort& wireguard) {
    auto listener = platform::ListenTcp(on);
    if (!listener) return base::Fail(listener.error());
    std::unique_ptr<Server> s(new Server(std::move(*listener), wireguard));
    s->accepter_ = std::jthread([p = s.get()] { p->accept(); });
    return s;
  }

  ~Server() {
    listener_->Close();
    accepter_.join();
    std::list<Session> sessions;
    {
      std::lock_guard lock(mu_);
      sessions.swap(sessions_);
      closed_ = true;
    }
    for (auto& s : sessions) s.Close();
    sessions.clear();  // joins each session's tasks
  }

  platform::AddrPort Addr() const { return listener_->Addr(); }
  int Connections() const { return connections_; }
  // Frames carried towards WireGuard and back, over every connection so far.
  uint64_t FramesUp() const { return up_; }
  uint64_t FramesDown() const { return down_; }
  // Closes every connection, as a relay that restarts would.
  void DropConnections() {
    std::lock_guard lock(mu_);
    for (auto& s : sessions_) s.Close();
  }

 private:
  struct Session {
    std::shared_ptr<platform::TcpConn> tcp;
    std::shared_ptr<platform::UdpSocket> udp;
    std::jthread up, down;
    void Close() {
      tcp->Close();
      udp->Close();
    }
  };

  Server(std::unique_ptr<platform::TcpListener> listener, const platform::AddrPort& wireguard)
      : listener_(std::move(listener)), wireguard_(wireguard) {}

  void accept() {
    for (;;) {
      auto conn = listener_->Accept();
      if (!conn) return;
      platform::AddrPort any{
          wireguard_.address.IsV4() ? platform::Address::V4({0, 0, 0, 0}) : platform::Address::V6({}), 0};
      auto udp = platform::BindUdp(any);
      if (!udp) {
        (*conn)->Close();
        continue;
      }
      std::lock_guard lock(mu_);
      if (closed_) return;
      ++connections_;
      Session& s = sessions_.emplace_back();
      s.tcp = std::move(*conn);
      s.udp = std::move(*udp);
      s.up = std::jthread([this, tcp = s.tcp, udp = s.udp] { upward(*tcp, *udp); });
      s.down = std::jthread([this, tcp = s.tcp, udp = s.udp] { downward(*tcp, *udp); });
    }
  }

  void upward(platform::TcpConn& tcp, platform::UdpSocket& udp) {
    std::array<uint8_t, kMaxPacket> buf;
    for (;;) {
      auto n = ReadFrame(tcp, buf);
      if (!n) break;
      ++up_;
      (void)udp.SendTo(std::span<const uint8_t>(buf.data(), *n), wireguard_);
    }
    tcp.Close();
    udp.Close();
  }

  void downward(platform::TcpConn& tcp, platform::UdpSocket& udp) {
    std::array<uint8_t, kMaxPacket> buf;
    for (;;) {
      auto got = udp.ReceiveFrom(buf);
      if (!got) break;
      if (got->reset || got->truncated || got->from != wireguard_) continue;
      ++down_;
      if (!WriteFrame(tcp, std::span<const uint8_t>(buf.data(), got->size))) break;
    }
    tcp.Close();
    udp.Close();
  }

  std::unique_ptr<platform::TcpListener> listener_;
  const platform::AddrPort wireguard_;
  std::jthread accepter_;
  std::mutex mu_;
  std::list<Session> sessions_;
  bool closed_ = false;
  std::atomic<int> connections_{0};
  std::atomic<uint64_t> up_{0}, down_{0};
};

}  // namespace relay::testing
