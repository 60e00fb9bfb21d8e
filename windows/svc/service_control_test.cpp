#include "windows/svc/service_control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace windows::svc {
namespace service_control_test {

using platform::ServiceControl;
using platform::ServiceState;

// A service manager that hands over scripted controls and keeps every report.
class FakeSession : public platform::ServiceSession {
 public:
  std::optional<ServiceControl> NextControl(base::Duration) override {
    std::lock_guard lk(mu);
    if (controls.empty() || !release()) return std::nullopt;
    ServiceControl c = controls.front();
    controls.pop_front();
    return c;
  }
  void Wake() override {}
  void Report(ServiceState state, bool acceptsStop) override {
    std::lock_guard lk(mu);
    reports.emplace_back(state, acceptsStop);
  }
  std::mutex mu;
  std::deque<ServiceControl> controls;
  std::function<bool()> release = [] { return true; };
  std::vector<std::pair<ServiceState, bool>> reports;
};

// A restart loop on a fake clock: runs that fail after `lasts`, pauses that only record.
struct Loop {
  Loop() {
    loop.clock = clock;
    loop.run = [this](const StopSignal&, const Build&) -> base::Result<> {
      ++runs;
      clock->Advance(lasts);
      if (runs > failures) return {};
      return base::Fail("pipe: the name is taken (run " + std::to_string(runs) + ")");
    };
    loop.pause = [this](const StopSignal&, base::Duration d) {
      waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(d).count());
      clock->Advance(d);
      return stopAfterWait == static_cast<int>(waits.size());
    };
    loop.lastError = [this](const base::Error& e) { errors.push_back(e.What()); };
  }
  std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>();
  RunLoop loop;
  int runs = 0;
  int failures = 100;
  int stopAfterWait = -1;
  base::Duration lasts = base::seconds(1);
  std::vector<int64_t> waits;
  std::vector<std::string> errors;
};

TEST(HostRuns, SixFailedRunsWithGrowingWaitsEndTheService) {
  Loop l;
  FakeSession session;
  platform::ServiceExit exit = Execute(session, l.loop, Build{});
  EXPECT_EQ(l.runs, 6);
  EXPECT_EQ(l.waits, (std::vector<int64_t>{5, 15, 30, 60, 120}));
  ASSERT_EQ(l.errors.size(), 7u) << "after each failure, and once more when the service gives up";
  EXPECT_EQ(l.errors.back(), "pipe: the name is taken (run 6)");
  EXPECT_TRUE(exit.serviceSpecific);
  EXPECT_EQ(exit.code, 1u);
  EXPECT_EQ(session.reports.front(), std::make_pair(ServiceState::StartPending, false));
  EXPECT_EQ(session.reports.at(1), std::make_pair(ServiceState::Running, true));
}

TEST(HostRuns, AStopDuringAWaitEndsAtOnceWithoutAnotherRun) {
  Loop l;
  l.stopAfterWait = 3;  // the 30-second wait after the third failure
  StopSignal stop;
  EXPECT_TRUE(HostRuns(l.loop, stop, Build{}));
  EXPECT_EQ(l.runs, 3);
  EXPECT_EQ(l.errors.size(), 3u);
}

TEST(HostRuns, ARunThatLastedLongIsNotRetried) {
  Loop l;
  l.lasts = base::seconds(601);
  StopSignal stop;
  auto r = HostRuns(l.loop, stop, Build{});
  EXPECT_FALSE(r);
  EXPECT_EQ(l.runs, 1);
  EXPECT_TRUE(l.waits.empty());
}

TEST(HostRuns, ARecoveredRunEndsCleanly) {
  Loop l;
  l.failures = 2;
  StopSignal stop;
  EXPECT_TRUE(HostRuns(l.loop, stop, Build{}));
  EXPECT_EQ(l.runs, 3);
  EXPECT_EQ(l.waits, (std::vector<int64_t>{5, 15}));
}

TEST(Execute, StopReportsStopPendingAndEndsWithZero) {
  Loop l;
  bool stopped = false;
  l.loop.run = [&](const StopSignal& stop, const Build&) -> base::Result<> {
    stopped = stop.WaitFor(base::hours(1));
    return {};
  };
  FakeSession session;
  session.controls = {ServiceControl::Interrogate, ServiceControl::Stop};
  platform::ServiceExit exit = Execute(session, l.loop, Build{});
  EXPECT_FALSE(exit.serviceSpecific);
  EXPECT_EQ(exit.code, 0u);
  EXPECT_TRUE(stopped) << "the run was told to stop";
  EXPECT_EQ(session.reports, (std::vector<std::pair<ServiceState, bool>>{{ServiceState::StartPending, false},
                                                                         {ServiceState::Running, true},
                                                                         {ServiceState::Running, true},
                                                                         {ServiceState::StopPending, true}}));
}

// A session that waits as the real ones do: for a control or a wake, up to the bound given.
class WaitingSession : public platform::ServiceSession {
 public:
  std::optional<ServiceControl> NextControl(base::Duration wait) override {
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, wait, [&] { return woken_; })) ++waitsRunOut;
    woken_ = false;
    return std::nullopt;
  }
  void Wake() override {
    std::lock_guard lk(mu_);
    woken_ = true;
    cv_.notify_all();
  }
  void Report(ServiceState, bool) override {}
  int waitsRunOut = 0;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool woken_ = false;
};

// The control loop learns of the runs' end from a wake, not by waking to look now and then.
TEST(Execute, RunsThatEndWakeTheControlLoop) {
  Loop l;
  WaitingSession session;
  platform::ServiceExit exit = Execute(session, l.loop, Build{});
  EXPECT_TRUE(exit.serviceSpecific);
  EXPECT_EQ(exit.code, 1u);
  EXPECT_EQ(session.waitsRunOut, 0);
}

TEST(LastError, OneLineToTheSecondWithTheZone) {
  base::Time t = base::Time::FromCivil(2026, 12, 15, 8, 30, 5, 250000000, 3600);
  EXPECT_EQ(LastErrorLine(t, base::Error("firewall: engine refused")),
            "2026-12-15T08:30:05+01:00 firewall: engine refused\r\n");
}

TEST(BuildCode, DecimalTextOrZero) {
  EXPECT_EQ(ParseCode("269"), 269);
  EXPECT_EQ(ParseCode("26x"), 0);
  EXPECT_EQ(ParseCode(""), 0);
}

}  // namespace service_control_test
}  // namespace windows::svc
