#include "engine/tunnel/tunnel.h"

#include <initializer_list>
#include <vector>

#include "base/crypto.h"
#include "base/scope_exit.h"
#include "platform/wireguard/udp_bind.h"

namespace engine::tunnel {
namespace {

namespace netstack = platform::netstack;
namespace wireguard = platform::wireguard;

// A connection of the tunnel's stack as a byte stream for the HTTP clients.
class TunnelStream final : public platform::Stream {
 public:
  explicit TunnelStream(std::unique_ptr<netstack::Conn> conn) : conn_(std::move(conn)) {}
  ~TunnelStream() override { conn_->Close(); }

  base::Result<size_t> Read(std::span<char> into) override { return conn_->Read(into, deadline_); }
  base::Result<void> Write(std::string_view bytes) override { return conn_->Write(bytes, deadline_); }
  void SetDeadline(base::Time deadline) override { deadline_ = deadline; }
  void Close() override { conn_->Close(); }

 private:
  std::unique_ptr<netstack::Conn> conn_;
  base::Time deadline_;
};

}  // namespace

std::string DeviceConfig(const std::string& privateHex, const std::string& serverHex, const std::string& presharedHex,
                         const Config& config) {
  // Built by appending into room made up front: no copy of a key is left in a freed buffer.
  std::string text;
  text.reserve(256 + privateHex.size() + serverHex.size() + presharedHex.size() + config.Endpoint.size());
  text.append("private_key=").append(privateHex).append("\npublic_key=").append(serverHex).append("\n");
  if (!presharedHex.empty()) text.append("preshared_key=").append(presharedHex).append("\n");
  text.append("endpoint=").append(config.Endpoint).append("\nallowed_ip=0.0.0.0/0\nallowed_ip=::/0\n");
  if (config.Keepalive > 0) {
    text.append("persistent_keepalive_interval=").append(std::to_string(config.Keepalive)).append("\n");
  }
  return text;
}

TunnelStats StatsOf(const wireguard::Device::Traffic& traffic, int offset) {
  TunnelStats stats;
  stats.received = traffic.received;
  stats.sent = traffic.sent;
  if (!traffic.lastHandshake.IsZero())
    stats.lastHandshake = base::Time::FromUnix(traffic.lastHandshake.Unix(), 0, offset);
  return stats;
}

base::Result<std::unique_ptr<Tunnel>> Tunnel::Up(Config config, TunnelOptions options) {
  // Every copy of a secret key made here is wiped however Up ends.
  std::string privateHex, presharedHex, text;
  base::ScopeExit wipe([&] {
    for (std::string* secret : {&config.PrivateKey, &config.PresharedKey, &privateHex, &presharedHex, &text}) {
      base::SecureWipe(*secret);
    }
  });
  if (auto ok = config.Check(); !ok) return base::Fail(ok.error());
  auto privateKey = KeyHex("private key", config.PrivateKey);
  if (!privateKey) return base::Fail(privateKey.error());
  privateHex = std::move(*privateKey);
  auto serverHex = KeyHex("server key", config.PublicKey);
  if (!serverHex) return base::Fail(serverHex.error());
  auto addresses = Addrs(config.Addresses);
  if (!addresses) return base::Fail(addresses.error());
  if (auto dns = Addrs(config.DNS); !dns) return base::Fail(dns.error());
  if (!config.PresharedKey.empty()) {
    auto hex = KeyHex("device key", config.PresharedKey);
    if (!hex) return base::Fail(hex.error());
    presharedHex = std::move(*hex);
  }
  text = DeviceConfig(privateHex, *serverHex, presharedHex, config);

  std::unique_ptr<Tunnel> t(new Tunnel());
  t->clock_ = options.clock;
  netstack::Options stackOptions;
  stackOptions.addresses = *addresses;
  stackOptions.mtu = static_cast<int>(config.MTU);
  stackOptions.clock = options.clock;
  Tunnel* self = t.get();
  auto stack = netstack::Stack::Make(std::move(stackOptions), [self](std::string_view packet) {
    if (self->dev_) (void)self->dev_->Send(packet);
  });
  if (!stack) return base::Fail(base::Wrap("VPN could not start", stack.error()));
  t->net_ = std::move(*stack);

  std::shared_ptr<wireguard::Bind> bind = options.bind ? options.bind : std::make_shared<wireguard::UdpBind>();
  if (std::string server = config.WebServer(); !server.empty()) {
    auto web = WebBind::Make(bind, std::move(server), config.Endpoint, options.webDial, *options.clock, options.web);
    if (!web) {
      t->Close();
      return base::Fail(base::Wrap("VPN profile was refused", web.error()));
    }
    t->bind_ = *web;
    bind = *web;
  }
  wireguard::Device::Options devOptions;
  devOptions.clock = options.clock;
  devOptions.bind = bind;
  devOptions.mtu = static_cast<size_t>(config.MTU);
  devOptions.tickEvery = std::chrono::milliseconds(250);
  devOptions.receive = [self](std::string_view packet) { self->net_->Input(packet); };
  devOptions.receiveBurst = [self](std::span<const std::string_view> packets) { self->net_->InputBurst(packets); };
  devOptions.logError = [log = options.logError](std::string_view line) {
    if (log) log("vpn: " + std::string(line));
  };
  t->dev_ = std::make_unique<wireguard::Device>(std::move(devOptions));

  auto set = t->dev_->Set(text);
  if (!set) {
    t->Close();
    return base::Fail(base::Wrap("VPN profile was refused", set.error()));
  }
  if (auto up = t->dev_->Up(); !up) {
    t->Close();
    return base::Fail(base::Wrap("VPN could not start", up.error()));
  }
  t->wayFrom_ = options.clock->Now();
  if (t->bind_) {
    t->bind_->SetBack([self] { self->backToUsual(); });
    t->watch_.emplace(options.web);
    t->watchEvery_ = options.web.watchEvery;
    if (t->watchEvery_ > base::Duration::zero()) {
      t->watcher_ = std::thread([self] { self->watchLoop(); });
    }
  }
  return t;
}

Tunnel::~Tunnel() { Close(); }

bool Tunnel::OnWeb() const { return bind_ && bind_->OnWeb(); }

void Tunnel::backToUsual() {
  std::lock_guard lock(mu_);
  wayFrom_ = clock_->Now();
  cameBack_ = true;
}

void Tunnel::watchLoop() {
  while (!watchStop_.WaitFor(watchEvery_)) Watch();
}

void Tunnel::Watch() {
  if (!bind_) return;
  std::lock_guard watching(watchMu_);
  PathWatch::Look look;
  look.stats = Stats();
  look.now = clock_->Now();
  {
    std::lock_guard lock(mu_);
    look.wayFrom = wayFrom_;
    look.cameBack = cameBack_;
  }
  look.onWeb = bind_->OnWeb();
  PathWatch::Verdict v = watch_->Step(look);
  if (v.stableReturn) {
    bind_->Returned(true);
    std::lock_guard lock(mu_);
    cameBack_ = false;
  }
  if (v.switchWay) {
    if (v.unstableReturn) bind_->Returned(false);
    bind_->Use(!look.onWeb);
    std::lock_guard lock(mu_);
    wayFrom_ = look.now;
    cameBack_ = false;
  }
}

base::Result<std::unique_ptr<platform::Stream>> Tunnel::Dial(std::string_view address, uint16_t port,
                                                             base::Time deadline) {
  auto remote = base::ParseAddress(address);
  if (!remote) return base::Fail("netstack: not an address");
  auto conn = net_->Dial(*remote, port, deadline);
  if (!conn) return base::Fail(conn.error());
  return std::make_unique<TunnelStream>(std::move(*conn));
}

platform::Dial Tunnel::Dialer() {
  return [this](std::string_view host, uint16_t port, base::Time deadline) { return Dial(host, port, deadline); };
}

TunnelStats Tunnel::Stats() const { return StatsOf(dev_->Counters(), clock_->Now().Offset()); }

void Tunnel::Close() {
  std::call_once(once_, [this] {
    watchStop_.RequestStop();
    if (watcher_.joinable()) watcher_.join();
    if (net_) net_->Close();
    if (dev_) dev_->Close();
  });
}

}  // namespace engine::tunnel
