#include "windows/svc/pipe_core.h"

#include "windows/core/core.h"
#include "windows/svc/pipe_json.h"

namespace windows::svc {

// A pointer that owns nothing: the caller keeps the core alive.
LineHandler CoreHandler(core::Core& core) {
  return CoreHandler(std::shared_ptr<core::Core>(std::shared_ptr<void>(), &core));
}

Pace PaceOf(const core::Request& request) {
  const core::Operation* operation = core::Core::FindOperation(request.Op);
  return operation && core::Slow(operation->Where) ? Pace::Slow : Pace::Quick;
}

LineHandler CoreHandler(std::shared_ptr<core::Core> core) {
  return JsonWriter<core::Request>(
      [core = std::move(core)](const core::Request& r, std::string& reply) { core->HandleLine(r, reply); }, PaceOf);
}

base::Result<core::Reply> CallService(platform::Pipes& pipes, base::Duration timeout, const core::Request& request) {
  return Call<core::Reply>(pipes, timeout, request);
}

}  // namespace windows::svc
