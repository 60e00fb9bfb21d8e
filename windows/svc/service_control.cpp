#include "windows/svc/service_control.h"

#include <array>
#include <charconv>
#include <mutex>
#include <optional>
#include <thread>

namespace windows::svc {

namespace {

constexpr std::array<base::Duration, 5> Waits = {base::seconds(5), base::seconds(15), base::seconds(30),
                                                 base::seconds(60), base::seconds(120)};
constexpr int MaxRuns = 6;
// A run that lasted this long was no start-up failure; retrying would not help.
constexpr base::Duration LongRun = base::seconds(600);
// The runs wake the control loop when they end; the bound is only a guard.
constexpr base::Duration ControlWait = base::seconds(60);

// Seconds only: the fraction of a second says nothing to whoever reads the file.
std::string toTheSecond(base::Time t) { return base::FormatRfc3339(t - base::Duration(t.Nanos())); }

}  // namespace

int64_t ParseCode(std::string_view text) {
  int64_t code = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), code);
  return ec == std::errc() && end == text.data() + text.size() ? code : 0;
}

std::string LastErrorLine(base::Time now, const base::Error& error) {
  return toTheSecond(now) + " " + error.What() + "\r\n";
}

base::Result<> HostRuns(const RunLoop& loop, const StopSignal& stop, const Build& build) {
  base::Result<> result;
  for (int run = 1; run <= MaxRuns; ++run) {
    base::Time started = loop.clock->Now();
    result = loop.run(stop, build);
    if (result) return result;
    loop.lastError(result.error());
    if (run == MaxRuns || loop.clock->Now() - started > LongRun) return result;
    if (loop.pause(stop, Waits[run - 1])) return {};
  }
  return result;
}

platform::ServiceExit Execute(platform::ServiceSession& session, const RunLoop& loop, const Build& build) {
  using platform::ServiceState;
  session.Report(ServiceState::StartPending, false);
  StopSignal stop;
  std::mutex mu;
  std::optional<base::Result<>> result;
  std::jthread runs([&] {
    base::Result<> r = HostRuns(loop, stop, build);
    {
      std::lock_guard lk(mu);
      result = std::move(r);
    }
    session.Wake();
  });
  session.Report(ServiceState::Running, true);
  ServiceState now = ServiceState::Running;
  for (;;) {
    if (auto control = session.NextControl(ControlWait)) {
      if (*control == platform::ServiceControl::Interrogate) {
        session.Report(now, true);
        continue;
      }
      session.Report(ServiceState::StopPending, true);
      stop.RequestStop();
      runs.join();
      return {false, 0};
    }
    std::lock_guard lk(mu);
    if (!result) continue;
    if (*result) return {false, 0};
    loop.lastError(result->error());
    return {true, 1};
  }
}

}  // namespace windows::svc
