#pragma once

// The sums behind per-program data use: the trace's reader hands every event to Event, the
// core's tick takes the sums per program with Take about every 2 seconds, and each Take
// starts again from zero. Events carry process numbers; a process's application path comes
// from its start event, or, when that was missed, from asking the process once.
//
// Process numbers are reused by Windows: when a start event names a number that still has
// bytes of an earlier process, those bytes are settled under the earlier program first, and
// every 300 seconds the path table starts again so that a stale path cannot charge another
// program for long. All of it runs under one lock: the reader takes it for each counted event,
// Take for its whole run.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.h"
#include "base/time.h"
#include "platform/event_trace.h"
#include "windows/core/host.h"

namespace windows::svc {

// The kernel's providers whose events the counter reads, and what it enables them for.
inline constexpr std::string_view kNetworkProvider = "{7DD42A49-5329-4832-8DFD-43D979153A88}";
inline constexpr std::string_view kProcessProvider = "{22FB2CD6-0E7B-422B-A0C7-2FAD1FD0E716}";
inline constexpr uint64_t kNetworkKeywords = 0x30;  // IPv4 and IPv6
inline constexpr uint64_t kProcessKeywords = 0x10;  // process starts and ends
inline constexpr uint8_t kInformationLevel = 4;

// The application path of a running process, asked of the process itself; empty when it
// cannot be asked.
using AskPath = std::function<std::string(uint32_t pid)>;

class TrafficCount {
 public:
  TrafficCount(AskPath ask, base::Time now);

  // One event from the trace; events that cannot be read are skipped.
  void Event(const platform::TraceEvent& event);
  // The reader ended with this error; every later Take reports it.
  void End(base::Error error);
  // The bytes per program path since the previous Take (processes without a known path are
  // dropped), with the reader's end error if it ended.
  core::TrafficTake Take(base::Time now);

 private:
  using Pair = std::array<uint64_t, 2>;  // received, sent
  void started(uint32_t pid, std::string path);
  void moved(uint32_t pid, uint64_t bytes, bool sent);

  AskPath ask_;
  std::mutex mu_;
  std::unordered_map<uint32_t, Pair> sum_;
  std::unordered_map<uint32_t, std::string> paths_;
  std::map<std::string, Pair, std::less<>> settled_;  // bytes of processes whose number was reused
  base::Time cleared_;
  std::optional<base::Error> err_;
};

}  // namespace windows::svc
