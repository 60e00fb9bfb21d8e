#pragma once

// The operating system's event tracing: named trace sessions that collect the events of the
// providers enabled on them, and real-time consumers that receive those events as they
// happen.
//
// A session lives in the machine, not in the process that started it: it keeps running when
// that process ends, until someone stops it by name. Only one session may hold a name. A
// consumer is opened on a running session's name; Process hands every event to the consumer's
// callback on the calling thread and returns when the session stops (no error) or when the
// delivery breaks down (the error). Events that arrive while a session has no consumer are
// lost. Event data is the provider's own bytes, little-endian, exactly as it wrote them.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/guid.h"

namespace platform {

// One event as a consumer receives it.
struct TraceEvent {
  Guid provider;
  uint16_t id = 0;
  uint8_t level = 0;
  uint64_t keywords = 0;
  std::string data;  // the event's own data
};

using TraceCallback = std::function<void(const TraceEvent&)>;

class TraceConsumer {
 public:
  // Closing releases the consumer as Close does.
  virtual ~TraceConsumer() = default;
  // Delivers events to the callback until the session stops (no error) or delivery fails.
  // Runs on the caller's thread; called once.
  virtual base::Result<> Process() = 0;
  // Releases the consumer. A Process still running returns with an error.
  virtual void Close() = 0;
};

// The handle of a started session, for enabling providers on it.
struct TraceSession {
  uint64_t handle = 0;
};

class EventTracing {
 public:
  virtual ~EventTracing() = default;
  // Starts a session under the name, described by the properties block (the system's own
  // layout, built by the caller). Nothing, and no error, when a session of that name runs
  // already; an error when the block is malformed or the caller may not trace.
  virtual base::Result<std::optional<TraceSession>> Start(std::string_view name, std::string_view properties) = 0;
  // Stops the session of that name, whoever started it; a not-found error when none runs.
  virtual base::Result<> Stop(std::string_view name) = 0;
  // Enables a provider on a started session at a level (events at that level and below) for
  // events carrying any of the keywords (0: every event).
  virtual base::Result<> Enable(TraceSession session, const Guid& provider, uint8_t level, uint64_t anyKeywords) = 0;
  // A real-time consumer of the running session of that name.
  virtual base::Result<std::unique_ptr<TraceConsumer>> OpenRealTime(std::string_view name, TraceCallback callback) = 0;
};

}  // namespace platform
