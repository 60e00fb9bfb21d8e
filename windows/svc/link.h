#pragma once

// The service's VPN tunnel on the WireGuard kernel driver: one adapter made from a VPN profile,
// with the one peer, its addresses, default routes, metric, packet size and name servers, and
// the relay proxy of the web path. The core calls Up, Down, Exists and Status with its lock
// held; the wall asks for LUID with its own lock held (core, then wall, then link).

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"
#include "engine/tunnel/config.h"
#include "platform/ip_config.h"
#include "platform/wg_driver.h"
#include "relay/proxy.h"
#include "windows/core/host.h"

namespace windows::svc {

class Link final : public core::Link {
 public:
  Link(std::shared_ptr<platform::WgDriver> driver, std::shared_ptr<platform::IpConfig> ip,
       std::shared_ptr<const base::Clock> clock);
  ~Link() override;

  // Closes the adapter, which takes its addresses and routes along; the relay is left alone.
  void Down() override;
  bool Exists() override;
  // The first peer's last handshake and byte counts; the zero status without an adapter or
  // when the driver cannot tell.
  core::LinkStatus Status() override;
  // Makes and configures the adapter; does nothing while one is open. A failure leaves no
  // adapter behind.
  base::Result<> Up(const engine::tunnel::Config& config) override;
  // The adapter's interface number, 0 without one.
  uint64_t LUID();
  // Replaces the relay proxy with one towards `server` ("address:port") whose connections leave
  // from the address the system uses towards the server now; answers the proxy's local
  // address. An empty server only stops the relay and answers empty text.
  base::Result<std::string> Web(std::string_view server);

 private:
  base::Result<std::unique_ptr<platform::WgAdapter>> up(const engine::tunnel::Config& config);

  std::mutex mu_;
  std::shared_ptr<platform::WgDriver> driver_;
  std::shared_ptr<platform::IpConfig> ip_;
  std::shared_ptr<const base::Clock> clock_;
  std::unique_ptr<platform::WgAdapter> ad_;
  std::unique_ptr<relay::Proxy> web_;
};

// The adapter's identity, seen by other tools; the identifier is the wall's standing provider's.
inline constexpr std::string_view kAdapterName = "Corvane";
inline constexpr std::string_view kTunnelType = "Corvane";
platform::Guid AdapterId();

// A time from the platform's count of 100-nanosecond intervals since 1601; the zero time for 0.
base::Time FromWindowsTicks(uint64_t ticks);

}  // namespace windows::svc
