#include "windows/desk/service_call.h"

#include "base/json.h"
#include "windows/svc/pipe_client.h"

namespace windows::desk {

base::Result<core::Reply> AskService(platform::Pipes& pipes, base::Duration timeout, const core::Request& request) {
  auto line = svc::CallLine(pipes, kDialWait, timeout, base::json::Encode(request));
  if (!line) return base::Fail(line.error());
  return base::json::Decode<core::Reply>(*line);
}

}  // namespace windows::desk
