#include "windows/desk/routing.h"

#include "base/json.h"
#include "windows/desk/operations.h"
#include "windows/svc/pipe_client.h"

namespace windows::desk {
namespace {

std::string forwarded(platform::Pipes& pipes, const core::Request& request) {
  auto reply = AskService(pipes, Patience(request.Op), request);
  if (!reply) return std::string(svc::IsNotRunning(reply.error()) ? kNoService : kStillWorking);
  // Encoded again, so that only the reply's own keys reach the page.
  return base::json::Encode(*reply);
}

}  // namespace

bool IsLocalOp(std::string_view op) {
  const DeskOp* found = FindDeskOp(op);
  return found != nullptr && found->local != nullptr;
}

base::Duration Patience(std::string_view op) {
  const DeskOp* found = FindDeskOp(op);
  return found != nullptr ? found->patience : kUsualPatience;
}

std::string Router::Answer(std::string_view text) const {
  auto request = base::json::Decode<core::Request>(text);
  if (!request) return std::string(kNotDone);
  if (IsLocalOp(request->Op)) return local_(*request);
  return forwarded(*pipes_, *request);
}

}  // namespace windows::desk
