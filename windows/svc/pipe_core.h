#pragma once

// The pipe's two ends spoken in the core's records: the service hands every request line that
// decodes as a Request to the core's HandleLine; a client sends one Request and reads one Reply.

#include <memory>

#include "base/time.h"
#include "platform/pipe.h"
#include "windows/core/pipe_records.h"
#include "windows/svc/pipe_client.h"
#include "windows/svc/pipe_server.h"

namespace windows::core {
class Core;
}  // namespace windows::core

namespace windows::svc {

// The pace of a request, from its operation's lane: slow for those that wait on the network,
// on Windows or on the system clean; an unknown name is answered at once.
Pace PaceOf(const core::Request& request);

// The core must outlive every server that serves with this handler, and every request it
// left running at its Stop.
LineHandler CoreHandler(core::Core& core);
// The same keeping the core alive for as long as a request runs, also one that outlives the
// server's Stop (after the core's Close it answers Stopping and does nothing more).
LineHandler CoreHandler(std::shared_ptr<core::Core> core);

// One exchange with the service; see CallLine for the time-out and the errors.
base::Result<core::Reply> CallService(platform::Pipes& pipes, base::Duration timeout, const core::Request& request);

}  // namespace windows::svc
