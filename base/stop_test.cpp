#include "base/stop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace stop_test {

// A door one thread waits at until another opens it.
class Door {
 public:
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

enum class Step { Register, Remove, Stop };

struct Order {
  const char* name;
  std::vector<Step> steps;
  int ranDuring;  // the step the callback ran in, -1 for never
};

// Each stop is asked for on a thread of its own, so that where a callback ran shows too: at the
// stop on the stopping thread, after it at once on the registering one.
TEST(OnStop, RunsOnceInTheStepThatMeetsTheStop) {
  const Order orders[] = {
      {"registered, then stopped", {Step::Register, Step::Stop}, 1},
      {"stopped, then registered", {Step::Stop, Step::Register}, 1},
      {"registered, removed, then stopped", {Step::Register, Step::Remove, Step::Stop}, -1},
      {"registered, stopped, removed, stopped again", {Step::Register, Step::Stop, Step::Remove, Step::Stop}, 1},
      {"registered and removed, never stopped", {Step::Register, Step::Remove}, -1},
      {"stopped twice, then registered", {Step::Stop, Step::Stop, Step::Register}, 2},
  };
  for (const Order& o : orders) {
    SCOPED_TRACE(o.name);
    base::StopSource source;
    std::optional<base::OnStop> onStop;
    int step = 0;
    std::vector<int> ranIn;
    std::thread::id ranOn;
    std::vector<std::thread::id> stepThread(o.steps.size(), std::this_thread::get_id());
    std::vector<bool> stopsMade;
    for (; step < static_cast<int>(o.steps.size()); ++step) {
      switch (o.steps[step]) {
        case Step::Register:
          onStop.emplace(source.Token(), [&] {
            ranIn.push_back(step);
            ranOn = std::this_thread::get_id();
          });
          break;
        case Step::Remove: onStop.reset(); break;
        case Step::Stop: {
          std::thread stopping([&] {
            stepThread[step] = std::this_thread::get_id();
            stopsMade.push_back(source.RequestStop());
          });
          stopping.join();
          break;
        }
      }
    }
    onStop.reset();
    if (o.ranDuring < 0) {
      EXPECT_TRUE(ranIn.empty());
      continue;
    }
    EXPECT_EQ(ranIn, std::vector<int>{o.ranDuring});
    EXPECT_EQ(ranOn, stepThread[o.ranDuring]);
    ASSERT_FALSE(stopsMade.empty());
    EXPECT_TRUE(stopsMade.front()) << "the first request makes the stop";
    for (size_t i = 1; i < stopsMade.size(); ++i) EXPECT_FALSE(stopsMade[i]) << "a later one does nothing";
  }
}

TEST(OnStop, ADefaultTokenNeverStopsAndRunsNothing) {
  base::StopToken none;
  EXPECT_FALSE(none.StopPossible());
  EXPECT_FALSE(none.StopRequested());
  bool ran = false;
  {
    base::OnStop onStop(none, [&] { ran = true; });
  }
  EXPECT_FALSE(ran);
  base::StopSource source;
  EXPECT_TRUE(source.Token().StopPossible());
}

// Every callback runs, and a callback may register another, which runs at once.
TEST(OnStop, EveryCallbackRunsAndOneRegisteredFromACallbackRunsAtOnce) {
  base::StopSource source;
  std::vector<int> ran;
  std::optional<base::OnStop> late;
  base::OnStop first(source.Token(), [&] { ran.push_back(1); });
  base::OnStop second(source.Token(), [&] {
    ran.push_back(2);
    late.emplace(source.Token(), [&] { ran.push_back(3); });
  });
  base::OnStop third(source.Token(), [&] { ran.push_back(4); });
  EXPECT_TRUE(source.RequestStop());
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_TRUE(source.StopRequested());
  EXPECT_TRUE(source.Token().StopRequested());
}

// The callback is running on the stopping thread when another thread removes it: the removal
// returns only after the callback ended, so what it uses may go away right after.
TEST(OnStop, ARemovalWhileTheCallbackRunsElsewhereWaitsForItsEnd) {
  base::StopSource source;
  Door entered, removing, release;
  std::atomic<bool> ended = false;
  std::atomic<bool> endedBeforeRemoval = false;
  auto onStop = std::make_unique<base::OnStop>(source.Token(), [&] {
    entered.Open();
    release.Wait();
    for (int i = 0; i < 100; ++i) std::this_thread::yield();
    ended = true;
  });
  std::thread stopping([&] { source.RequestStop(); });
  entered.Wait();
  std::thread remover([&] {
    removing.Open();
    onStop.reset();
    endedBeforeRemoval = ended.load();
  });
  removing.Wait();
  release.Open();
  remover.join();
  stopping.join();
  EXPECT_TRUE(endedBeforeRemoval);
}

// Removed from inside its own callback, the registration neither waits for itself nor keeps
// the stop from running the callbacks after it.
TEST(OnStop, ARemovalFromInsideTheCallbackDoesNotWait) {
  base::StopSource source;
  std::optional<base::OnStop> self;
  bool after = false;
  self.emplace(source.Token(), [&] { self.reset(); });
  base::OnStop next(source.Token(), [&] { after = true; });
  std::thread stopping([&] { source.RequestStop(); });
  stopping.join();
  EXPECT_FALSE(self.has_value());
  EXPECT_TRUE(after);
}

// A stop and a removal at once, many times: the callback runs at most once, never after its
// removal returned, and never touches what its owner freed afterwards (the sanitizer would say).
TEST(OnStop, AStopRacingARemovalNeverRunsTheCallbackAfterIt) {
  int ranRounds = 0;
  for (int round = 0; round < 500; ++round) {
    base::StopSource source;
    auto count = std::make_unique<std::atomic<int>>(0);
    auto onStop = std::make_unique<base::OnStop>(source.Token(), [c = count.get()] { ++*c; });
    // Both sides spin up to the same moment, so that each wins some rounds.
    std::atomic<bool> ready = false, go = false;
    std::thread stopping([&] {
      ready = true;
      while (!go) {
      }
      source.RequestStop();
    });
    while (!ready) {
    }
    go = true;
    onStop.reset();
    int seen = count->load();
    count.reset();
    stopping.join();
    ASSERT_LE(seen, 1);
    ranRounds += seen;
  }
  // Which side won differs from run to run; each side's outcome is checked above.
  SUCCEED() << ranRounds << " rounds ran the callback";
}

TEST(StopSource, AWaitEndsWithoutStopAndEveryWaitAfterStopEndsAtOnce) {
  base::StopSource s;
  base::StopToken t = s.Token();
  EXPECT_FALSE(s.WaitFor(std::chrono::milliseconds(1)));
  EXPECT_FALSE(t.WaitFor(std::chrono::milliseconds(1)));
  EXPECT_FALSE(s.StopRequested());
  s.RequestStop();
  EXPECT_TRUE(s.StopRequested());
  EXPECT_TRUE(t.StopRequested());
  // An hour's wait after the stop is no wait.
  EXPECT_TRUE(s.WaitFor(std::chrono::hours(1)));
  EXPECT_TRUE(t.WaitFor(std::chrono::hours(1)));
}

// Loops stopped at every moment of their waits, many at once: each is joined. A stop that met a
// wait just as it ended once left such a loop asleep for ever (the join never returned).
TEST(StopSource, LoopsStoppedAtAnyMomentAreAllJoined) {
  for (int round = 0; round < 200; ++round) {
    std::vector<std::unique_ptr<base::StopSource>> stops;
    std::vector<std::thread> loops;
    for (int i = 0; i < 4; ++i) {
      stops.push_back(std::make_unique<base::StopSource>());
      loops.emplace_back([t = stops.back()->Token()] {
        while (!t.WaitFor(std::chrono::microseconds(50))) {
        }
      });
    }
    for (auto& s : stops) s->RequestStop();
    for (auto& l : loops) l.join();
  }
  SUCCEED();
}

}  // namespace stop_test
