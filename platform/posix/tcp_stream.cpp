#include "platform/posix/tcp_stream.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "base/address.h"
#include "platform/posix/tcp_connect.h"
#include "platform/posix/errno_kind.h"
#include "platform/tcp_stream.h"

namespace platform::posix {

base::Result<std::unique_ptr<Stream>> DialTcp(const base::Clock& clock, std::string_view host, uint16_t port,
                                              base::Time deadline) {
  auto address = base::ParseAddress(host);
  if (!address) return base::Fail("tcp: not a numeric address");
  base::Duration limit = DialLimit(clock, deadline);
  if (limit <= base::Duration::zero()) return base::Fail(base::TimedOut("tcp: connect: timed out"));
  auto conn = ConnectTcp(Address(), {*address, port}, limit);
  if (!conn) {
    const ConnectFailure& f = conn.error();
    if (f.err == ETIMEDOUT) return base::Fail(base::TimedOut("tcp: " + std::string(f.step) + ": timed out"));
    return base::Fail(base::Error("tcp: " + std::string(f.step) + ": " + std::strerror(f.err), ErrnoKind(f.err)));
  }
  return TcpStreamOver(clock, std::move(*conn), deadline);
}

Dial TcpDialer(const base::Clock& clock) {
  return [&clock](std::string_view host, uint16_t port, base::Time deadline) {
    return DialTcp(clock, host, port, deadline);
  };
}

}  // namespace platform::posix
