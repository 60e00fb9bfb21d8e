// The live tunnel: a TUN interface made inside a network namespace, the WireGuard device's UDP
// sockets opened there too (each made on a short thread that entered the namespace, so no
// thread of the program moves), and one reader that hands the interface's packets to the
// device, whose opened packets go back to the interface.

#include "platform/model/wg_tun.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <net/route.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

#include "base/encoding.h"
#include "platform/wireguard/device.h"
#include "platform/wireguard/udp_bind.h"

namespace platform::model {
namespace {

constexpr const char* kTunName = "Corvane";
// Seconds from 1601-01-01 to 1970-01-01.
constexpr uint64_t kEpochGap = 11'644'473'600;

base::Error sysError(std::string what) { return base::Error("tun: " + what + ": " + std::strerror(errno)); }

}  // namespace

bool PlainNamespaceName(const std::string& s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s) {
    if (!isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') return false;
  }
  return s != "." && s != "..";
}

namespace {

// Runs f on a thread of its own inside the namespace.
base::Result<> inNamespace(const std::string& netns, const std::function<base::Result<>()>& f) {
  if (!PlainNamespaceName(netns)) return base::Fail("tun: bad namespace name " + netns);
  base::Result<> out;
  std::thread t([&] {
    int fd = open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      out = base::Fail(sysError("no network namespace " + netns));
      return;
    }
    int r = setns(fd, CLONE_NEWNET);
    close(fd);
    if (r != 0) {
      out = base::Fail(sysError("cannot enter the network namespace " + netns));
      return;
    }
    out = f();
  });
  t.join();
  return out;
}

ifreq request(const std::string& name) {
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
  return ifr;
}

// An ioctl on an IPv4 datagram socket of the current namespace.
base::Result<> control(unsigned long op, void* arg, const char* what) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return base::Fail(sysError("socket"));
  int r = ioctl(s, op, arg);
  int err = errno;
  close(s);
  errno = err;
  if (r != 0) return base::Fail(sysError(what));
  return {};
}

sockaddr v4(const Address& a) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  std::memcpy(&in.sin_addr, a.Bytes().data(), 4);
  sockaddr out;
  std::memcpy(&out, &in, sizeof in);
  return out;
}

Address mask(int bits) {
  uint32_t m = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
  return Address::V4({static_cast<uint8_t>(m >> 24), static_cast<uint8_t>(m >> 16), static_cast<uint8_t>(m >> 8),
                      static_cast<uint8_t>(m)});
}

std::string hex(const base::Key32& k) { return base::HexEncode(base::AsView(k)); }

// The whole configuration the adapter holds, replacing what the device had.
std::string uapiText(const WgInterface& c) {
  std::string t = "private_key=" + hex(c.privateKey) + "\nreplace_peers=true\n";
  for (const auto& p : c.peers) {
    t += "public_key=" + hex(p.publicKey) + "\n";
    if (p.presharedKey != base::Key32{}) t += "preshared_key=" + hex(p.presharedKey) + "\n";
    if (p.endpoint.address.Valid()) t += "endpoint=" + p.endpoint.ToString() + "\n";
    t += "persistent_keepalive_interval=" + std::to_string(p.keepalive) + "\n";
    t += "replace_allowed_ips=true\n";
    for (const auto& a : p.allowed) t += "allowed_ip=" + a.address.ToString() + "/" + std::to_string(a.bits) + "\n";
  }
  return t;
}

class Tun final : public LiveTunnel {
 public:
  ~Tun() override {
    if (wake_ >= 0) {
      uint64_t one = 1;
      (void)!write(wake_, &one, sizeof one);
    }
    if (reader_.joinable()) reader_.join();
    if (dev_) dev_->Close();
    if (fd_ >= 0) close(fd_);
    if (wake_ >= 0) close(wake_);
  }

  base::Result<> Configure(const WgInterface& config) override {
    std::string text = uapiText(config);
    auto r = dev_->Set(text);
    base::SecureWipe(text);
    return r;
  }

  void Counters(WgInterface& config) override {
    std::map<std::string, std::map<std::string, uint64_t>> peers;
    std::string current;
    std::string got = dev_->Get();
    size_t at = 0;
    while (at < got.size()) {
      size_t end = got.find('\n', at);
      if (end == std::string::npos) end = got.size();
      std::string line = got.substr(at, end - at);
      at = end + 1;
      size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string key = line.substr(0, eq), value = line.substr(eq + 1);
      if (key == "public_key") current = value;
      if (!current.empty() && key != "public_key") peers[current][key] = std::strtoull(value.c_str(), nullptr, 10);
    }
    base::SecureWipe(got);
    for (auto& p : config.peers) {
      auto& v = peers[hex(p.publicKey)];
      p.rxBytes = v["rx_bytes"];
      p.txBytes = v["tx_bytes"];
      uint64_t sec = v["last_handshake_time_sec"], nsec = v["last_handshake_time_nsec"];
      p.lastHandshake = sec == 0 && nsec == 0 ? 0 : (sec + kEpochGap) * 10'000'000 + nsec / 100;
    }
  }

  std::string Name() const override { return kTunName; }

  base::Result<> start(const base::Clock& clock, const WgInterface& config) {
    fd_ = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd_ < 0) return base::Fail(sysError("/dev/net/tun"));
    ifreq ifr = request(kTunName);
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    if (ioctl(fd_, TUNSETIFF, &ifr) != 0) return base::Fail(sysError("make the interface"));
    ifreq flags = request(kTunName);
    if (auto r = control(SIOCGIFFLAGS, &flags, "read the interface's flags"); !r) return r;
    flags.ifr_flags = static_cast<short>(flags.ifr_flags | IFF_UP);
    if (auto r = control(SIOCSIFFLAGS, &flags, "switch the interface on"); !r) return r;
    wake_ = eventfd(0, EFD_CLOEXEC);
    if (wake_ < 0) return base::Fail(sysError("eventfd"));
    wireguard::Device::Options o;
    o.clock = &clock;
    o.bind = std::make_shared<wireguard::UdpBind>();
    o.tickEvery = std::chrono::milliseconds(250);
    o.receive = [fd = fd_](std::string_view packet) { (void)!write(fd, packet.data(), packet.size()); };
    dev_ = std::make_unique<wireguard::Device>(std::move(o));
    if (auto r = Configure(config); !r) return r;
    if (auto r = dev_->Up(); !r) return base::Fail(base::Wrap("tun: the device", r.error()));
    reader_ = std::thread([this] { read(); });
    return {};
  }

 private:
  void read() {
    std::string buf(65535, '\0');
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return;
      (void)dev_->Send(std::string_view(buf.data(), static_cast<size_t>(n)));
    }
  }

  int fd_ = -1;
  int wake_ = -1;
  std::unique_ptr<wireguard::Device> dev_;
  std::thread reader_;
};

}  // namespace

bool TunAllowed() { return geteuid() == 0 && access("/dev/net/tun", R_OK | W_OK) == 0; }

base::Result<std::unique_ptr<LiveTunnel>> StartTun(const std::string& netns, const base::Clock& clock,
                                                   const WgInterface& config) {
  auto t = std::make_unique<Tun>();
  auto r = inNamespace(netns, [&] { return t->start(clock, config); });
  if (!r) return base::Fail(r.error());
  return std::unique_ptr<LiveTunnel>(std::move(t));
}

base::Result<> TunAddresses(const std::string& netns, const std::string& name, const std::vector<Prefix>& addresses) {
  return inNamespace(netns, [&]() -> base::Result<> {
    for (const auto& p : addresses) {
      if (!p.address.IsV4()) continue;
      ifreq ifr = request(name);
      ifr.ifr_addr = v4(p.address);
      if (auto r = control(SIOCSIFADDR, &ifr, "set the address"); !r) return r;
      ifr.ifr_netmask = v4(mask(p.bits));
      return control(SIOCSIFNETMASK, &ifr, "set the netmask");
    }
    return {};
  });
}

base::Result<> TunRoute(const std::string& netns, const std::string& name, const Prefix& destination) {
  if (!destination.address.IsV4()) return {};
  return inNamespace(netns, [&]() -> base::Result<> {
    rtentry rt{};
    rt.rt_dst = v4(destination.address);
    rt.rt_genmask = v4(mask(destination.bits));
    rt.rt_flags = RTF_UP;
    std::string dev = name;
    rt.rt_dev = dev.data();
    return control(SIOCADDRT, &rt, "add the route");
  });
}

base::Result<> TunMtu(const std::string& netns, const std::string& name, uint32_t mtu) {
  return inNamespace(netns, [&]() -> base::Result<> {
    ifreq ifr = request(name);
    ifr.ifr_mtu = static_cast<int>(mtu);
    return control(SIOCSIFMTU, &ifr, "set the packet size");
  });
}

}  // namespace platform::model
