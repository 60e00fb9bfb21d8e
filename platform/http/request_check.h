#pragma once

#include "base/error.h"
#include "platform/http/message.h"

namespace platform::http {

// What both clients refuse before any traffic: a method other than GET or POST, a
// GET with a body, a missing deadline, and headers that could break the request apart
// or that the client writes itself.
base::Result<void> CheckRequest(const Request& request);

}  // namespace platform::http
