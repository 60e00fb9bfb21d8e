// The web path: a relay proxy whose TCP connections leave from the address of the physical
// network, found while no tunnel routes exist, so they keep leaving from it once the tunnel's
// default routes are in place.

#include "base/text.h"
#include "windows/svc/link.h"

namespace windows::svc {

base::Result<std::string> Link::Web(std::string_view server) {
  std::lock_guard lock(mu_);
  if (web_) web_->Close();
  web_.reset();
  if (server.empty()) return std::string();
  auto to = platform::ParseAddrPort(server);
  if (!to) return base::Fail("web relay: " + base::Quote(server) + " is not an address and port");
  auto from = platform::SourceAddressTowards(*to);
  if (!from) return base::Fail(from.error());
  relay::DialFunc dial = [from = *from](std::string_view address,
                                        base::Duration limit) -> base::Result<std::unique_ptr<platform::Conn>> {
    auto target = platform::ParseAddrPort(address);
    if (!target) return base::Fail("dial tcp " + std::string(address) + ": not an address and port");
    auto conn = platform::DialTcpFrom(from, *target, limit);
    if (!conn) return base::Fail(conn.error());
    return std::unique_ptr<platform::Conn>(std::move(*conn));
  };
  auto proxy = relay::NewProxy(std::string(server), std::move(dial), *clock_);
  if (!proxy) return base::Fail(proxy.error());
  web_ = std::move(*proxy);
  return web_->Addr();
}

}  // namespace windows::svc
