#pragma once

// The pipe's two ends spoken in the core's records: the service hands every request line that
// decodes as a Request to the core's Handle; a client sends one Request and reads one Reply.

#include "base/time.h"
#include "platform/pipe.h"
#include "windows/core/core.h"
#include "windows/core/pipe_records.h"
#include "windows/svc/pipe_client.h"
#include "windows/svc/pipe_server.h"

namespace windows::svc {

// The core must outlive every server that serves with this handler.
LineHandler CoreHandler(core::Core& core);

// One exchange with the service; see CallLine for the time-out and the errors.
base::Result<core::Reply> CallService(platform::Pipes& pipes, base::Duration timeout, const core::Request& request);

}  // namespace windows::svc
