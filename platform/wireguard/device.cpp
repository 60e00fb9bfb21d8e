// The device's life: made with its options, brought up (the carrier opened, one receive loop
// per carrier socket and the ticker started), and closed (the carrier closed, the loops ended,
// every key wiped). Locked steps collect what to send and deliver as Effects; flush carries
// them out once the lock is released, so callbacks may call back into the device.

#include "platform/wireguard/device.h"

#include "platform/wireguard/peer.h"
#include "platform/wireguard/timers.h"

namespace platform::wireguard {
namespace {

// Datagrams of one burst taken together; a longer burst is cut into pieces of this many.
constexpr size_t kMaxBurst = 64;

}  // namespace

Device::Device(Options options) : options_(std::move(options)) {
  if (!options_.newEphemeral) options_.newEphemeral = [] { return base::X25519GeneratePrivate(); };
  if (!options_.newIndex) {
    options_.newIndex = []() -> base::Result<uint32_t> {
      auto b = base::RandomArray<4>();
      if (!b) return base::Fail(b.error());
      return uint32_t((*b)[0]) | uint32_t((*b)[1]) << 8 | uint32_t((*b)[2]) << 16 | uint32_t((*b)[3]) << 24;
    };
  }
  if (!options_.jitter) {
    // Jitter only spreads retries apart; without random bytes there is none.
    options_.jitter = [] {
      auto b = base::RandomArray<4>();
      if (!b) return base::Duration(0);
      uint32_t v = uint32_t((*b)[0]) | uint32_t((*b)[1]) << 8 | uint32_t((*b)[2]) << 16;
      return base::Duration(v % kRekeyTimeoutJitterMax.count());
    };
  }
}

Device::~Device() { Close(); }

base::Result<void> Device::Up() {
  Effects fx;
  std::vector<Bind::ReceiveFunc> receivers;
  {
    std::lock_guard lock(mu_);
    if (up_) return {};
    auto opened = options_.bind->Open(listenPort_);
    if (!opened) return base::Fail(base::Wrap("wireguard: cannot open the carrier", opened.error()));
    listenPort_ = opened->port;
    receivers = std::move(opened->receivers);
    up_ = true;
    now_ = options_.clock->Now();
    for (auto& [_, peer] : peers_) {
      if (peer->keepalive > 0) sendKeepalive(*peer, fx);
    }
  }
  {
    std::lock_guard lock(threadsMu_);
    for (auto& fn : receivers) threads_.emplace_back([this, fn = std::move(fn)] { receiveLoop(fn); });
    if (options_.tickEvery > base::Duration::zero()) {
      tickStop_.emplace();
      threads_.emplace_back([this, stop = tickStop_->Token()] { tickLoop(stop); });
    }
  }
  flush(fx);
  return {};
}

void Device::Close() {
  {
    std::lock_guard lock(mu_);
    if (!up_ && peers_.empty() && !hasPrivateKey_) return;
    up_ = false;
  }
  (void)options_.bind->Close();
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(threadsMu_);
    threads = std::move(threads_);
    if (tickStop_) tickStop_->RequestStop();
    tickStop_.reset();
  }
  // Closing from the receive callback must not wait for the very loop it runs on.
  for (auto& t : threads) {
    if (t.get_id() == std::this_thread::get_id()) t.detach();
  }
  threads.clear();
  std::lock_guard lock(mu_);
  while (!peers_.empty()) removePeer(peers_.begin()->first);
  base::SecureWipe(local_.privateKey);
  base::SecureWipe(local_.publicKey);
  hasPrivateKey_ = false;
  listenPort_ = 0;
  cookies_.Wipe();
}

void Device::receiveLoop(Bind::ReceiveFunc fn) {
  std::vector<Datagram> burst;
  while (true) {
    auto got = fn();
    if (!got) {
      if (!burst.empty()) receiveBurst(burst);
      burst.clear();
      if (got.error().IsClosed()) return;
      {
        std::lock_guard lock(mu_);
        if (!up_) return;
      }
      if (options_.logError) options_.logError("wireguard: receive failed: " + got.error().What());
      continue;
    }
    bool more = got->more;
    burst.push_back(std::move(*got));
    if (more && burst.size() < kMaxBurst) continue;
    receiveBurst(burst);
    burst.clear();
  }
}

void Device::tickLoop(const base::StopToken& stop) {
  while (!stop.WaitFor(options_.tickEvery)) Tick();
}

void Device::flush(Effects& fx) {
  for (auto& out : fx.sends) {
    auto sent = options_.bind->Send(out.packets, out.to);
    if (!sent && options_.logError) options_.logError("wireguard: send failed: " + sent.error().What());
    for (auto& p : out.packets) base::SecureWipe(p);
  }
  if (options_.receiveBurst && !fx.delivered.empty()) {
    std::vector<std::string_view> packets(fx.delivered.begin(), fx.delivered.end());
    options_.receiveBurst(packets);
  } else if (options_.receive) {
    for (const auto& p : fx.delivered) options_.receive(p);
  }
  for (auto& p : fx.delivered) base::SecureWipe(p);
}

}  // namespace platform::wireguard
