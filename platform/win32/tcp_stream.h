#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "base/time.h"
#include "platform/stream.h"

namespace platform::win32 {

// Opens a TCP stream of the machine to a numeric IPv4 or IPv6 address (no name lookup: it
// could not keep the deadline). Deadlines are measured on clock, which must outlive the stream.
base::Result<std::unique_ptr<Stream>> DialTcp(const base::Clock& clock, std::string_view host, uint16_t port,
                                              base::Time deadline);

// DialTcp as a Dial function.
Dial TcpDialer(const base::Clock& clock);

}  // namespace platform::win32
