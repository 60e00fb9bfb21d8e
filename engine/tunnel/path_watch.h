#pragma once

// The decision of the tunnel's path watcher: from the traffic counters it sees at each tick,
// when to leave the current way (UDP or the web relay) and when a return to UDP counts as
// stable. It keeps no lock and reads no clock; the tunnel hands it the time and carries out
// what it decides.

#include <cstdint>
#include <optional>

#include "base/time.h"
#include "engine/tunnel/web_bind.h"

namespace engine::tunnel {

struct TunnelStats {
  uint64_t received = 0;
  uint64_t sent = 0;
  base::Time lastHandshake;  // the zero time when there was none
};

class PathWatch {
 public:
  explicit PathWatch(WebTimings timings) : timings_(timings) {}

  // What one tick sees.
  struct Look {
    TunnelStats stats;
    base::Time now;
    base::Time wayFrom;     // when the current way was taken
    bool cameBack = false;  // UDP was heard again after the web way
    bool onWeb = false;
  };
  // What the tunnel does about it, in this order.
  struct Verdict {
    bool stableReturn = false;    // the return to UDP lasted: reset the probe spacing, forget cameBack
    bool unstableReturn = false;  // the return to UDP failed: double the probe spacing
    bool switchWay = false;       // take the other way from now on
  };

  Verdict Step(const Look& look);

 private:
  WebTimings timings_;
  uint64_t received_ = 0;
  uint64_t sent_ = 0;
  std::optional<base::Time> stalled_;  // since when we send without receiving
};

}  // namespace engine::tunnel
