#include "platform/netstack/queue_estimate.h"

#include <algorithm>
#include <chrono>

namespace platform::netstack {

void QueueEstimate::SampleRtt(base::Duration rtt) {
  if (rtt <= base::Duration::zero()) return;
  roundLeast_ = roundLeast_ ? std::min(*roundLeast_, rtt) : rtt;
}

void QueueEstimate::Delivered(uint64_t sendingNumber, uint64_t latestSending, base::Time now) {
  if (roundOpen_ && sendingNumber <= roundMark_) return;
  if (roundOpen_ && roundLeast_) {
    bool first = !smoothed_;
    smoothed_ = first ? *roundLeast_ : (*smoothed_ * 7 + *roundLeast_) / 8;
    if (first || *smoothed_ <= base_ || now - baseAt_ > kBaseSpan) {
      base_ = *smoothed_;
      baseAt_ = now;
    }
  }
  roundOpen_ = true;
  roundMark_ = latestSending;
  roundLeast_.reset();
}

std::optional<uint32_t> QueueEstimate::Queued(uint32_t flight) const {
  if (!smoothed_) return std::nullopt;
  base::Duration rtt = *smoothed_;
  if (rtt <= base_) return 0;
  // In floating point: a flight of a gigabyte times a round trip of seconds in nanoseconds would
  // overflow 64 bits.
  double share = std::chrono::duration<double>(rtt - base_) / std::chrono::duration<double>(rtt);
  return uint32_t(double(flight) * share);
}

}  // namespace platform::netstack
