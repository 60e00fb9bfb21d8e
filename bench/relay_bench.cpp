// Datagrams per second through the local relay proxy (UDP in, framed over TCP to an echo
// server, back out over UDP), beside the same datagrams echoed over UDP directly.

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <vector>

#include "bench/load.h"
#include "platform/net.h"
#include "platform/wireguard/messages.h"
#include "relay/frame.h"
#include "relay/proxy.h"

namespace {

using namespace std::chrono_literals;

platform::AddrPort loopback() { return {platform::Address::Loopback4(), 0}; }

// Echoes every datagram back to its sender until closed.
class UdpEcho {
 public:
  UdpEcho() : socket_(std::move(*platform::BindUdp(loopback()))) {
    thread_ = std::jthread([this] {
      std::vector<uint8_t> buf(65536);
      for (;;) {
        auto d = socket_->ReceiveFrom(buf);
        if (!d) return;
        (void)socket_->SendTo(std::span<const uint8_t>(buf.data(), d->size), d->from);
      }
    });
  }
  ~UdpEcho() { socket_->Close(); }
  platform::AddrPort Addr() const { return socket_->LocalAddr(); }

 private:
  std::unique_ptr<platform::UdpSocket> socket_;
  std::jthread thread_;
};

// A relay server that sends every frame back on the connection it came on.
class FrameEcho {
 public:
  FrameEcho() : listener_(std::move(*platform::ListenTcp(loopback()))) {
    thread_ = std::jthread([this] {
      auto conn = listener_->Accept();
      if (!conn) return;
      {
        std::lock_guard lock(mu_);
        conn_ = std::move(*conn);
      }
      std::vector<uint8_t> buf(relay::kMaxPacket);
      relay::FrameReader frames(*conn_);
      for (;;) {
        auto n = frames.Next(buf);
        if (!n || !relay::WriteFrame(*conn_, std::span<const uint8_t>(buf.data(), *n))) return;
      }
    });
  }
  ~FrameEcho() {
    listener_->Close();
    std::lock_guard lock(mu_);
    if (conn_) conn_->Close();
  }
  std::string Addr() const { return listener_->Addr().ToString(); }

 private:
  std::unique_ptr<platform::TcpListener> listener_;
  std::mutex mu_;
  std::unique_ptr<platform::TcpConn> conn_;
  std::jthread thread_;
};

// One client socket with a WireGuard-shaped datagram of `size` bytes to send.
class Client {
 public:
  explicit Client(size_t size) : socket_(std::move(*platform::BindUdp(loopback()))), out_(size, 0x5a), in_(65536) {
    // Shaped as WireGuard transport data, the only kind of datagram the proxy carries.
    out_[0] = platform::wireguard::kTransportType;
    out_[1] = out_[2] = out_[3] = 0;
  }

  // Sends `window` datagrams to `to`, then takes the same number back; false if one was lost.
  bool Round(const platform::AddrPort& to, int window) {
    for (int i = 0; i < window; ++i) (void)socket_->SendTo(out_, to);
    for (int i = 0; i < window; ++i) {
      socket_->SetReadDeadline(5s);
      if (!socket_->ReceiveFrom(in_)) return false;
    }
    return true;
  }

 private:
  std::unique_ptr<platform::UdpSocket> socket_;
  std::vector<uint8_t> out_, in_;
};

// Sends `window` datagrams of `size` bytes, then takes the same number back, per round.
void run(benchmark::State& state, const platform::AddrPort& to) {
  size_t size = static_cast<size_t>(state.range(0));
  int window = static_cast<int>(state.range(1));
  Client client(size);
  // The first datagram opens the relay connection; keep it out of the timing.
  if (!client.Round(to, 1)) {
    state.SkipWithError("no echo");
    return;
  }
  for (auto _ : state) {
    if (!client.Round(to, window)) {
      state.SkipWithError("a datagram was lost");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * window);
  state.SetBytesProcessed(state.iterations() * window * static_cast<int64_t>(size));
}

void BM_Direct(benchmark::State& state) {
  UdpEcho echo;
  run(state, echo.Addr());
}

// A relay server that echoes frames, with the local proxy in front of it.
struct ProxiedEcho {
  ProxiedEcho() : proxy(relay::NewProxy(server.Addr(), nullptr, clock)) {}
  platform::AddrPort Addr() const { return *base::ParseAddrPort((*proxy)->Addr()); }

  FrameEcho server;
  base::SystemClock clock;
  base::Result<std::unique_ptr<relay::Proxy>> proxy;
};

void BM_Proxy(benchmark::State& state) {
  ProxiedEcho echo;
  if (!echo.proxy) {
    state.SkipWithError("no proxy");
    return;
  }
  run(state, echo.Addr());
}

// Full-sized datagrams, 16 in flight, through the proxy and directly in turns within one run, so
// that both meet the same machine load. "proxy_over_direct" is the proxy's rate as a share of the
// direct one (1: as fast).
void BM_Ratio(benchmark::State& state) {
  const int kRounds = bench::Load(200, 20);
  constexpr int kWindow = 16;
  UdpEcho direct;
  ProxiedEcho proxied;
  if (!proxied.proxy) {
    state.SkipWithError("no proxy");
    return;
  }
  Client a(1420), b(1420);
  if (!a.Round(direct.Addr(), 1) || !b.Round(proxied.Addr(), 1)) {
    state.SkipWithError("no echo");
    return;
  }
  double directSeconds = 0, proxySeconds = 0;
  auto timed = [kRounds](Client& c, const platform::AddrPort& to, double& seconds) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) {
      if (!c.Round(to, kWindow)) return false;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return true;
  };
  for (auto _ : state) {
    if (!timed(a, direct.Addr(), directSeconds) || !timed(b, proxied.Addr(), proxySeconds)) {
      state.SkipWithError("a datagram was lost");
      return;
    }
  }
  state.counters["proxy_over_direct"] = directSeconds / proxySeconds;
}

// Packet sizes of a WireGuard keep-alive, a small data packet and a full one; one datagram
// at a time (round trips) and 16 in flight.
void sizes(benchmark::internal::Benchmark* b) {
  for (int64_t size : {int64_t(platform::wireguard::kTransportMinSize), int64_t(148), int64_t(1420)}) {
    for (int64_t window : {1, 16}) b->Args({size, window});
  }
}

BENCHMARK(BM_Direct)->Apply(sizes)->UseRealTime();
BENCHMARK(BM_Proxy)->Apply(sizes)->UseRealTime();
BENCHMARK(BM_Ratio)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
