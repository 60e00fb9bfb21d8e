#pragma once

// Test helper: the admin service behind a real WireGuard server on loopback UDP, so that a
// short-lived tunnel reaches it for real. The server's device opens the tunnel's packets; a
// small TCP end takes each connection that comes through, hands every whole request to a
// Service (testing_service.h) and sends its answer back through the tunnel.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "base/crypto.h"
#include "base/encoding.h"
#include "engine/mobile/testing_service.h"
#include "platform/net.h"
#include "platform/netstack/test_peer.h"
#include "platform/wireguard/device.h"
#include "platform/wireguard/udp_bind.h"

namespace engine::mobile::testing {

class TunnelService {
  // The plain UDP carrier, counting every datagram that arrives.
  class CountingBind final : public platform::wireguard::Bind {
   public:
    explicit CountingBind(std::atomic<int>& count) : count_(count) {}
    base::Result<Opened> Open(uint16_t port) override {
      auto o = inner_.Open(port);
      if (!o) return o;
      for (auto& receive : o->receivers) {
        receive = [this, inner = std::move(receive)] {
          auto got = inner();
          if (got) ++count_;
          return got;
        };
      }
      return o;
    }
    base::Result<void> Close() override { return inner_.Close(); }
    base::Result<void> Send(std::span<const std::string> packets, const platform::wireguard::Endpoint& to) override {
      return inner_.Send(packets, to);
    }

   private:
    platform::wireguard::UdpBind inner_;
    std::atomic<int>& count_;
  };

 public:
  // The service answers at `service` ("10.8.0.1:8443") inside the tunnel.
  explicit TunnelService(const base::Clock& clock, std::string_view service = "10.8.0.1:8443")
      : clock_(clock), secret_(base::X25519GeneratePrivate().value()) {
    auto at = base::ParseAddrPort(service).value();
    address_ = at.address;
    port_ = at.port;
    platform::wireguard::Device::Options o;
    o.clock = &clock_;
    o.bind = std::make_shared<CountingBind>(arrived_);
    o.tickEvery = std::chrono::milliseconds(100);
    o.receive = [this](std::string_view packet) { fromTunnel(packet); };
    device_ = std::make_unique<platform::wireguard::Device>(std::move(o));
    EXPECT_TRUE(device_->Set("private_key=" + base::HexEncode(base::AsView(secret_)) + "\n"));
    EXPECT_TRUE(device_->Up());
    for (const auto& line : lines()) {
      if (line.starts_with("listen_port=")) udpPort_ = static_cast<uint16_t>(std::stoi(line.substr(12)));
    }
    timer_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        platform::netstack::Packets out;
        {
          std::lock_guard lock(mu_);
          for (auto& [_, peer] : peers_) peer->Timer(out);
        }
        sendAll(out);
      }
    });
  }

  ~TunnelService() {
    timer_.request_stop();
    timer_.join();
    std::vector<std::jthread> bridges;
    {
      std::lock_guard lock(mu_);
      bridges.swap(bridges_);
    }
    bridges.clear();
    device_->Close();
  }

  // Lets a device key in, with its tunnel address ("10.9.0.2/32") and an optional preshared key (base64).
  void Allow(std::string_view publicKey, std::string_view address, std::string_view presharedKey = "") {
    std::string text =
        "public_key=" + hex(publicKey) + "\nreplace_allowed_ips=true\nallowed_ip=" + std::string(address) + "\n";
    if (!presharedKey.empty()) text += "preshared_key=" + hex(presharedKey) + "\n";
    EXPECT_TRUE(device_->Set(text));
  }

  std::string PublicKey() const { return base::Base64Encode(base::AsView(base::X25519PublicFromPrivate(secret_))); }
  std::string Endpoint() const { return "127.0.0.1:" + std::to_string(udpPort_); }
  uint16_t UdpPort() const { return udpPort_; }
  // Datagrams that reached the server's port, whatever they held.
  int Arrived() const { return arrived_; }
  Service& service() { return service_; }
  const Service& service() const { return service_; }

 private:
  static std::string hex(std::string_view base64) { return base::HexEncode(base::Base64Decode(base64).value()); }

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::string get = device_->Get();
    size_t at = 0;
    while (at < get.size()) {
      size_t nl = get.find('\n', at);
      out.push_back(get.substr(at, nl - at));
      at = nl == std::string::npos ? get.size() : nl + 1;
    }
    return out;
  }

  void sendAll(const platform::netstack::Packets& out) {
    for (const auto& p : out) (void)device_->Send(p);
  }

  void fromTunnel(std::string_view packet) {
    namespace ns = platform::netstack;
    auto ip = ns::ParseIp(packet);
    if (!ip || ip->protocol != ns::kProtocolTcp) return;
    auto s = ns::ParseSegment(ip->src, ip->dst, ip->payload);
    if (!s) return;
    ns::Packets out;
    {
      std::lock_guard lock(mu_);
      auto it = peers_.find(s->srcPort);
      if (it == peers_.end()) {
        if (!s->Has(ns::kSyn)) return;
        ns::testing::Peer::Config c;
        c.address = address_;
        c.port = port_;
        it = peers_.emplace(s->srcPort, std::make_unique<ns::testing::Peer>(c)).first;
      }
      ns::testing::Peer& peer = *it->second;
      peer.Receive(*ip, *s, out);
      if (!answered_[s->srcPort] && whole(peer.received)) {
        answered_[s->srcPort] = true;
        bridges_.emplace_back([this, port = s->srcPort, request = peer.received] { answer(port, request); });
      }
    }
    sendAll(out);
  }

  // A request is whole once its head and the body its Content-Length announces are in.
  static bool whole(const std::string& request) {
    size_t head = request.find("\r\n\r\n");
    if (head == std::string::npos) return false;
    std::string length = HeaderOf(request, "Content-Length");
    size_t body = length.empty() ? 0 : std::stoul(length);
    return request.size() >= head + 4 + body;
  }

  // Asks the loopback Service and sends its whole answer back on the tunnel's connection.
  void answer(uint16_t port, const std::string& request) {
    std::string reply;
    auto to = platform::ParseAddrPort(service_.Address());
    auto conn = platform::DialTcp(to.value_or(platform::AddrPort{}), std::chrono::seconds(5));
    if (conn && (*conn)->Write({reinterpret_cast<const uint8_t*>(request.data()), request.size()})) {
      uint8_t buf[4096];
      for (;;) {
        auto n = (*conn)->Read(buf);
        if (!n || *n == 0) break;
        reply.append(reinterpret_cast<const char*>(buf), *n);
      }
    }
    platform::netstack::Packets out;
    {
      std::lock_guard lock(mu_);
      auto& peer = *peers_.at(port);
      peer.Send(reply);
      peer.Finish();
      peer.Kick(out);
    }
    sendAll(out);
  }

  const base::Clock& clock_;
  base::X25519Key secret_;
  platform::netstack::Address address_;
  uint16_t port_ = 0;
  uint16_t udpPort_ = 0;
  std::atomic<int> arrived_{0};
  Service service_;
  std::unique_ptr<platform::wireguard::Device> device_;
  std::mutex mu_;
  std::map<uint16_t, std::unique_ptr<platform::netstack::testing::Peer>> peers_;
  std::map<uint16_t, bool> answered_;
  std::vector<std::jthread> bridges_;
  std::jthread timer_;
};

}  // namespace engine::mobile::testing
