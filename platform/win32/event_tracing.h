#pragma once

// The event tracing of platform/event_trace.h on the system's trace library: each seam call is
// one or two calls of the library through an EtwApi table, with the records translated by
// platform/etw. A real-time consumer's events reach its callback on the thread in Process.

#include <memory>

#include "platform/event_trace.h"
#include "platform/win32/etw_api.h"

namespace platform::win32 {

class Win32EventTracing final : public platform::EventTracing {
 public:
  explicit Win32EventTracing(std::shared_ptr<const EtwApi> api);

  base::Result<std::optional<TraceSession>> Start(std::string_view name, std::string_view properties) override;
  base::Result<> Stop(std::string_view name) override;
  base::Result<> Enable(TraceSession session, const Guid& provider, uint8_t level, uint64_t anyKeywords) override;
  base::Result<std::unique_ptr<TraceConsumer>> OpenRealTime(std::string_view name, TraceCallback callback) override;

 private:
  std::shared_ptr<const EtwApi> api_;
};

// The tracing on the system's own library.
base::Result<std::shared_ptr<platform::EventTracing>> SystemEventTracing();

}  // namespace platform::win32
