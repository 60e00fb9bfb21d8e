#include "windows/svc/pipe_core.h"

namespace windows::svc {

LineHandler CoreHandler(core::Core& core) {
  return JsonHandler<core::Request, core::Reply>([&core](const core::Request& r) { return core.Handle(r); });
}

base::Result<core::Reply> CallService(platform::Pipes& pipes, base::Duration timeout, const core::Request& request) {
  return Call<core::Reply>(pipes, timeout, request);
}

}  // namespace windows::svc
