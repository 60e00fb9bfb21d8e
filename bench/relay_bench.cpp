// Datagrams per second through the local relay proxy (UDP in, framed over TCP to an echo
// server, back out over UDP), beside the same datagrams echoed over UDP directly.

#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "platform/net.h"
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
      for (;;) {
        auto n = relay::ReadFrame(*conn_, buf);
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

// Sends `window` datagrams of `size` bytes, then takes the same number back, per round.
void run(benchmark::State& state, const platform::AddrPort& to) {
  size_t size = static_cast<size_t>(state.range(0));
  int window = static_cast<int>(state.range(1));
  auto client = std::move(*platform::BindUdp(loopback()));
  client->SetReadDeadline(5s);
  std::vector<uint8_t> out(size, 0x5a), in(65536);
  // The first datagram opens the relay connection; keep it out of the timing.
  if (!client->SendTo(out, to) || !client->ReceiveFrom(in)) {
    state.SkipWithError("no echo");
    return;
  }
  for (auto _ : state) {
    for (int i = 0; i < window; ++i) (void)client->SendTo(out, to);
    for (int i = 0; i < window; ++i) {
      client->SetReadDeadline(5s);
      if (!client->ReceiveFrom(in)) {
        state.SkipWithError("a datagram was lost");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * window);
  state.SetBytesProcessed(state.iterations() * window * static_cast<int64_t>(size));
}

void BM_Direct(benchmark::State& state) {
  UdpEcho echo;
  run(state, echo.Addr());
}

void BM_Proxy(benchmark::State& state) {
  FrameEcho server;
  base::SystemClock clock;
  auto proxy = relay::NewProxy(server.Addr(), nullptr, clock);
  if (!proxy) {
    state.SkipWithError("no proxy");
    return;
  }
  run(state, *base::ParseAddrPort((*proxy)->Addr()));
}

// Packet sizes of a WireGuard keep-alive, a small data packet and a full one; one datagram
// at a time (round trips) and 16 in flight.
void sizes(benchmark::internal::Benchmark* b) {
  for (int64_t size : {32, 148, 1420}) {
    for (int64_t window : {1, 16}) b->Args({size, window});
  }
}

BENCHMARK(BM_Direct)->Apply(sizes)->UseRealTime();
BENCHMARK(BM_Proxy)->Apply(sizes)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
