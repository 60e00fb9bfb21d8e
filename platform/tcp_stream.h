#pragma once

// A TCP connection of the machine as a one-caller Stream, whichever backend made it.

#include <memory>

#include "base/time.h"
#include "platform/net.h"
#include "platform/stream.h"

namespace platform {

// The stream's one deadline is measured on clock, which must outlive it, and handed to the
// connection as its read and write deadlines before every call.
std::unique_ptr<Stream> TcpStreamOver(const base::Clock& clock, std::unique_ptr<TcpConn> conn, base::Time deadline);

// How long a dial may take until the deadline: without end for the zero time.
base::Duration DialLimit(const base::Clock& clock, base::Time deadline);

}  // namespace platform
