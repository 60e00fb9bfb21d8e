#include "platform/netstack/queue_estimate.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform::netstack {
namespace queue_estimate_test {

using namespace std::chrono_literals;

const base::Time kT0 = base::Time::FromCivil(2026, 1, 5, 12, 0, 0);

// A path measured round trip by round trip: each round delivers ten sendings, its first closing the
// round before, and gives its least round trip and a slower one.
struct Path {
  QueueEstimate q;
  uint64_t sending = 0;
  base::Time now = kT0;

  void Rounds(int n, base::Duration least, base::Duration apart = 100ms) {
    for (int i = 0; i < n; ++i) {
      ++sending;
      q.Delivered(sending, sending + 9, now);
      q.SampleRtt(least * 2);
      q.SampleRtt(least);
      sending += 9;
      now += apart;
    }
  }
};

// What share of the flight is taken for queued, after round trips of the given least times.
TEST(QueueEstimate, TellsAQueueFromJitterAndFromAChangedPath) {
  struct Step {
    int rounds;
    base::Duration least;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    double atLeast, atMost;  // shares of the flight
  } cases[] = {
      {"a steady path", {{20, 10ms}}, 0, 0},
      {"one round trip far quicker than the rest is jitter, not the path's own",
       {{10, 10ms}, {1, 2ms}, {10, 10ms}},
       0,
       0.12},
      {"a round trip that doubled and stays so", {{5, 10ms}, {40, 20ms}}, 0.45, 0.5},
      {"a path that stays slower for longer than the span is the path's own",
       {{5, 10ms}, {int(QueueEstimate::kBaseSpan / 100ms) + 20, 20ms}},
       0,
       0.02},
  };
  constexpr uint32_t kFlight = 100000;
  for (const auto& c : cases) {
    Path p;
    for (const Step& s : c.steps) p.Rounds(s.rounds, s.least);
    std::optional<uint32_t> queued = p.q.Queued(kFlight);
    ASSERT_TRUE(queued.has_value()) << c.name;
    EXPECT_GE(*queued, uint32_t(kFlight * c.atLeast)) << c.name;
    EXPECT_LE(*queued, uint32_t(kFlight * c.atMost)) << c.name;
  }
}

// Until one whole round trip was measured there is nothing to go by.
TEST(QueueEstimate, KnowsNothingBeforeARoundTripEnds) {
  Path p;
  EXPECT_FALSE(p.q.Queued(1000).has_value());
  p.Rounds(1, 10ms);
  EXPECT_FALSE(p.q.Queued(1000).has_value()) << "the first round trip is still open";
  // Deliveries of sendings made before the round began do not end it.
  p.q.Delivered(p.sending, p.sending, p.now);
  EXPECT_FALSE(p.q.Queued(1000).has_value());
  p.Rounds(1, 10ms);
  EXPECT_EQ(p.q.Queued(1000), 0u);
}

// A flight of a gigabyte on a round trip of most of a minute: the share still comes out right.
TEST(QueueEstimate, ShareHoldsForAHugeFlightAndALongRoundTrip) {
  Path p;
  p.Rounds(2, 10s);
  p.Rounds(40, 40s);
  constexpr uint32_t kFlight = 1u << 30;
  std::optional<uint32_t> queued = p.q.Queued(kFlight);
  ASSERT_TRUE(queued.has_value());
  EXPECT_GT(*queued, uint32_t(kFlight * 0.7));
  EXPECT_LE(*queued, uint32_t(kFlight * 0.75));
}

}  // namespace queue_estimate_test
}  // namespace platform::netstack
