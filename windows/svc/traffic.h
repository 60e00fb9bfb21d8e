#pragma once

// Per-program data use from the kernel's own network events, without touching the traffic:
// a real-time trace with the kernel's network and process providers, a reader task that hands
// every event to the counter, and Take for the core's Traffic hook. Open starts it (taking
// over a trace of the same name that an earlier run left behind); Close stops the trace,
// which ends the reader, waits for it up to 3 seconds and then lets the consumer go.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "base/time.h"
#include "platform/event_trace.h"
#include "windows/core/host.h"
#include "windows/svc/traffic_count.h"

namespace windows::svc {

inline constexpr std::string_view kTraceName = "Corvane Traffic";

// The trace's properties block in the system's layout: 640 bytes, the performance counter as
// its clock, 64 KB buffers (4 to 32 of them), real time with no log file, flushed every second,
// the trace's name at byte 120 and the empty log-file name at byte 632.
std::string TraceProperties();

class Traffic {
 public:
  // Starts the trace and its reader. The errors are sentences' tails for the data-use view.
  static base::Result<std::unique_ptr<Traffic>> Open(platform::EventTracing& tracing, AskPath ask,
                                                     std::shared_ptr<const base::Clock> clock);
  ~Traffic();
  Traffic(const Traffic&) = delete;
  Traffic& operator=(const Traffic&) = delete;

  // The bytes per program since the previous call, with the reader's end error if it ended.
  core::TrafficTake Take();
  void Close();

 private:
  Traffic(platform::EventTracing& tracing, AskPath ask, std::shared_ptr<const base::Clock> clock);
  void read();

  platform::EventTracing& tracing_;
  std::shared_ptr<const base::Clock> clock_;
  TrafficCount count_;
  std::unique_ptr<platform::TraceConsumer> reader_;
  std::mutex doneMu_;
  std::condition_variable doneCv_;
  bool done_ = false;
  bool closing_ = false;
  std::jthread task_;
};

// Stops a trace of our name, whoever started it; errors are ignored.
void StopTraffic(platform::EventTracing& tracing);

}  // namespace windows::svc
