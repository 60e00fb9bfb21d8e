#pragma once

// The one TCP dial of the POSIX backend. platform::DialTcp and the Stream dialler both go
// through it and word its failures each in their own way.

#include <expected>
#include <memory>
#include <string_view>

#include "base/time.h"
#include "platform/net.h"

namespace platform::posix {

// The step of a dial that failed and the system's error number for it; ETIMEDOUT when the
// limit passed before the connection was made.
struct ConnectFailure {
  std::string_view step;  // "socket", "bind" or "connect"
  int err = 0;
};

// Opens a TCP connection to the address (non-blocking, no delay on small writes), giving up
// once `limit` has passed. A valid `from` binds the local end to that address first.
std::expected<std::unique_ptr<TcpConn>, ConnectFailure> ConnectTcp(const Address& from, const AddrPort& to,
                                                                   base::Duration limit);

}  // namespace platform::posix
