#include "base/stop_signal.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace stop_signal_test {

TEST(StopSignal, AWaitEndsWithoutStopAndEveryWaitAfterStopEndsAtOnce) {
  base::StopSignal s;
  EXPECT_FALSE(s.WaitFor(std::chrono::milliseconds(1)));
  EXPECT_FALSE(s.Closed());
  s.Close();
  EXPECT_TRUE(s.Closed());
  // An hour's wait after the stop is no wait.
  EXPECT_TRUE(s.WaitFor(std::chrono::hours(1)));
  EXPECT_TRUE(s.WaitFor(std::chrono::hours(1)));
}

// Loops stopped at every moment of their waits, many at once: each is joined. A stop that met a
// wait just as it ended once left such a loop asleep for ever (the join never returned).
TEST(StopSignal, LoopsStoppedAtAnyMomentAreAllJoined) {
  for (int round = 0; round < 200; ++round) {
    std::vector<std::unique_ptr<base::StopSignal>> stops;
    std::vector<std::thread> loops;
    for (int i = 0; i < 4; ++i) {
      stops.push_back(std::make_unique<base::StopSignal>());
      loops.emplace_back([s = stops.back().get()] {
        while (!s->WaitFor(std::chrono::microseconds(50))) {
        }
      });
    }
    for (auto& s : stops) s->Close();
    for (auto& l : loops) l.join();
  }
  SUCCEED();
}

}  // namespace stop_signal_test
