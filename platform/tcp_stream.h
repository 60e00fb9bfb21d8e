#pragma once

// A TCP connection of the machine as a one-caller Stream, whichever backend made it.

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/time.h"
#include "platform/net.h"
#include "platform/stream.h"

namespace platform {

// The stream's one deadline is measured on clock, which must outlive it, and handed to the
// connection as its read and write deadlines before every call.
std::unique_ptr<Stream> TcpStreamOver(const base::Clock& clock, std::unique_ptr<TcpConn> conn, base::Time deadline);

// How long a dial may take until the deadline: without end for the zero time.
base::Duration DialLimit(const base::Clock& clock, base::Time deadline);

// Opens a TCP stream of the machine to a numeric IPv4 or IPv6 address (no name lookup: it
// could not keep the deadline). Deadlines are measured on clock, which must outlive the
// stream. Built over the sockets of net.h, so it comes with platform_sockets.
base::Result<std::unique_ptr<Stream>> DialTcpStream(const base::Clock& clock, std::string_view host, uint16_t port,
                                                    base::Time deadline);

// DialTcpStream as a Dial function.
Dial TcpDialer(const base::Clock& clock);

}  // namespace platform
