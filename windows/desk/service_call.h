#pragma once

// One exchange with the service for the desktop program: the pipe's opening is limited to
// kDialWait whatever the operation's own time-out, so a service that is not there is known at
// once even by a call that may wait long for its reply.

#include "base/error.h"
#include "base/time.h"
#include "platform/pipe.h"
#include "windows/core/pipe_records.h"

namespace windows::desk {

// How long opening the pipe may take.
inline constexpr base::Duration kDialWait = base::seconds(2);

// The service's reply; an error when it is not running (svc::IsNotRunning), did not answer in
// time, broke the exchange or answered something that is not a reply.
base::Result<core::Reply> AskService(platform::Pipes& pipes, base::Duration timeout, const core::Request& request);

}  // namespace windows::desk
