#pragma once

// The client side of the named pipe, used by both programs: one connection per exchange of
// one request line and one reply line, closed before the call returns.

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"
#include "platform/pipe.h"

namespace windows::svc {

inline constexpr std::string_view kNotRunning = "the service is not running";
inline constexpr std::string_view kAccessRefused = "the service's pipe denies this account access";
// The client's read batch; a reply may be longer.
inline constexpr size_t kClientReadBuffer = 1048576;

// Sends the request text as one line and answers the reply's text. Opening the pipe waits at
// most the time-out and fails with kAccessRefused (AccessDenied) when the pipe's security
// refuses this account, and with kNotRunning (Unavailable) for every other reason; one deadline
// of the time-out then covers the whole exchange.
base::Result<std::string> CallLine(platform::Pipes& pipes, base::Duration timeout, std::string_view request);
// The same with the pipe's opening limited to dialWait, so that a caller that waits long for
// its reply still learns at once that the service is not there to answer.
base::Result<std::string> CallLine(platform::Pipes& pipes, base::Duration dialWait, base::Duration timeout,
                                   std::string_view request);

// Whether the error, or one it wraps, is the failure to open the pipe (kind Unavailable or
// AccessDenied): either way no service answers this caller.
bool IsNotRunning(const base::Error& error);

}  // namespace windows::svc
