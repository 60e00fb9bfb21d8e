#include "platform/win32/tcp_stream.h"

#include "base/address.h"
#include "platform/net.h"
#include "platform/tcp_stream.h"

namespace platform::win32 {

base::Result<std::unique_ptr<Stream>> DialTcp(const base::Clock& clock, std::string_view host, uint16_t port,
                                              base::Time deadline) {
  auto address = base::ParseAddress(host);
  if (!address) return base::Fail("tcp: not a numeric address");
  base::Duration limit = DialLimit(clock, deadline);
  if (limit <= base::Duration::zero()) return base::Fail(base::TimedOut("tcp: connect: timed out"));
  auto conn = platform::DialTcp({*address, port}, limit);
  if (!conn) return base::Fail(base::Wrap("tcp", conn.error()));
  return TcpStreamOver(clock, std::move(*conn), deadline);
}

Dial TcpDialer(const base::Clock& clock) {
  return [&clock](std::string_view host, uint16_t port, base::Time deadline) {
    return DialTcp(clock, host, port, deadline);
  };
}

}  // namespace platform::win32
