#pragma once

#include <cstdint>
#include <optional>

#include "base/time.h"

namespace platform::netstack {

// How much of the data in flight waits in a queue along the path rather than travels it, as TCP
// Veno estimates it: the flight times how far the round trip now stands above the path's own. The
// sender reads it at a loss: a loss with a queue behind it is the path asking for less, one with
// hardly any queue is the link's own (a radio or satellite link drops segments without being full).
// "Now" is the least round trip of each round trip, smoothed over the last few; the path's own is
// the lowest that smoothed value reached in the last seconds. A raw least sample would stand for
// the path instead, and on a link whose round trip jitters (a busy PC, a radio link) every loss
// would then look queued. It reads no clock: every call is given the time.
class QueueEstimate {
 public:
  // How long the path's own round trip stands before a later one replaces it, so that a path that
  // changed is measured again.
  static constexpr base::Duration kBaseSpan = std::chrono::seconds(10);

  // A sample taken before the first delivery (the handshake's) belongs to no round trip and is dropped.
  void SampleRtt(base::Duration rtt);
  // The peer took the sending numbered `sendingNumber`; `latestSending` is the newest so far. A
  // round trip ends once a sending made after it began is delivered.
  void Delivered(uint64_t sendingNumber, uint64_t latestSending, base::Time now);

  // Of `flight` bytes in flight, those queued; none until a whole round trip was measured.
  std::optional<uint32_t> Queued(uint32_t flight) const;

 private:
  // The round trip in progress: it ends once a sending after `roundMark_` is delivered.
  bool roundOpen_ = false;
  uint64_t roundMark_ = 0;
  std::optional<base::Duration> roundLeast_;
  std::optional<base::Duration> smoothed_;  // the least of each round trip, smoothed
  base::Duration base_{};                   // the lowest `smoothed_` of the last kBaseSpan
  base::Time baseAt_;
};

}  // namespace platform::netstack
