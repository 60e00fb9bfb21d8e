#include "base/address.h"
#include "platform/net.h"
#include "platform/tcp_stream.h"

namespace platform {

base::Result<std::unique_ptr<Stream>> DialTcpStream(const base::Clock& clock, std::string_view host, uint16_t port,
                                                    base::Time deadline) {
  auto address = base::ParseAddress(host);
  if (!address) return base::Fail("tcp: not a numeric address");
  base::Duration limit = DialLimit(clock, deadline);
  if (limit <= base::Duration::zero()) return base::Fail(base::TimedOut("tcp: connect: timed out"));
  auto conn = DialTcp({*address, port}, limit);
  if (!conn) return base::Fail(base::Wrap("tcp", conn.error()));
  return TcpStreamOver(clock, std::move(*conn), deadline);
}

Dial TcpDialer(const base::Clock& clock) {
  return [&clock](std::string_view host, uint16_t port, base::Time deadline) {
    return DialTcpStream(clock, host, port, deadline);
  };
}

}  // namespace platform
