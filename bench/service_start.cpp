// The service program's cold start and its rest, through the real corvane-svc under the
// stand-in PC's service manager, each on a fresh PC: the time from the start to the first
// answered state request, and the CPU the whole process spends per 2-second tick at rest. Each
// is measured with a book of N programs beside the same with an empty book, in the same run.
// The rest is also set beside a bare thread that only waits for each tick as the service does,
// measured over the same windows: the floor a timed wake costs on this machine.
#include <pthread.h>
#include <time.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>

#include "bench/fresh_pc.h"
#include "bench/load.h"

namespace {

using bench::FreshPc;

// The book's size: the benchmark's figure, a tenth of it in a quick run.
int programsOf(const benchmark::State& bench) {
  int full = static_cast<int>(bench.range(0));
  return bench::Load(full, full / 10);
}

int restTicks() { return bench::Load(10, 2); }

// A thread that does nothing but wait for the next 2-second tick on the service's own stop
// signal, as the service's tick loop does; CpuSeconds is what its CPU-time clock counted,
// the same count the service's process clock sums over its threads.
class BareTicker {
 public:
  BareTicker()
      : task_([this] {
          // An unreadable clock stays -1, which reads as no figure.
          clockid_t clock = -1;
          (void)::pthread_getcpuclockid(::pthread_self(), &clock);
          clock_ = clock;
          ready_ = true;
          auto next = std::chrono::steady_clock::now() + std::chrono::seconds(2);
          for (;;) {
            auto wait = std::max(next - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
            if (stop_.WaitFor(std::chrono::duration_cast<base::Duration>(wait))) return;
            next += std::chrono::seconds(2);
          }
        }) {}
  ~BareTicker() { stop_.RequestStop(); }

  double CpuSeconds() const {
    while (!ready_) std::this_thread::yield();
    return FreshPc::CpuOfClock(clock_);
  }

 private:
  windows::svc::StopSignal stop_;
  clockid_t clock_ = -1;
  std::atomic<bool> ready_ = false;
  std::jthread task_;
};

// Per iteration, a cold start with the book of N programs and one with an empty book.
void BM_ColdStart(benchmark::State& bench) {
  double sum = 0, emptySum = 0;
  for (auto _ : bench) {
    FreshPc empty(0), full(programsOf(bench));
    if (!empty.Ok() || !full.Ok()) return bench.SkipWithError("no stand-in PC");
    double e = empty.ColdStart(), s = full.ColdStart();
    if (e < 0 || s < 0) return bench.SkipWithError("the service did not answer");
    emptySum += e;
    sum += s;
    bench.SetIterationTime(s);
  }
  double n = static_cast<double>(bench.iterations());
  bench.counters["start_ms"] = sum / n * 1e3;
  bench.counters["empty_ms"] = emptySum / n * 1e3;
  bench.counters["ratio"] = sum / emptySum;
}

// The CPU per tick at rest over 10 ticks, with the book of N programs and with an empty book,
// beside the bare ticker over the same two windows, which interleave with the service's ticks.
void BM_RestTick(benchmark::State& bench) {
  double sum = 0, emptySum = 0, bareSum = 0;
  for (auto _ : bench) {
    FreshPc empty(0), full(programsOf(bench));
    if (!empty.Ok() || !full.Ok() || empty.ColdStart() < 0 || full.ColdStart() < 0) {
      return bench.SkipWithError("the service did not answer");
    }
    BareTicker bare;
    auto reference = [&bare] { return bare.CpuSeconds(); };
    FreshPc::Rest e = empty.RestCpu(restTicks(), reference);
    FreshPc::Rest s = full.RestCpu(restTicks(), reference);
    if (e.service < 0 || s.service < 0 || bare.CpuSeconds() < 0)
      return bench.SkipWithError("no CPU figure could be read");
    emptySum += e.service;
    sum += s.service;
    bareSum += (e.reference + s.reference) / 2;
    bench.SetIterationTime(s.service);
  }
  double n = static_cast<double>(bench.iterations());
  bench.counters["tick_cpu_ms"] = sum / n * 1e3;
  bench.counters["empty_tick_cpu_ms"] = emptySum / n * 1e3;
  bench.counters["bare_wake_cpu_ms"] = bareSum / n * 1e3;
  bench.counters["ratio_to_bare"] = sum / bareSum;
  // What the tick does beyond the wake it shares with the bare ticker.
  bench.counters["over_bare_ms"] = (sum - bareSum) / n * 1e3;
}

BENCHMARK(BM_ColdStart)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ColdStart)->Arg(5000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
// Four times the programs: a start that grows with the book stays within about four times.
BENCHMARK(BM_ColdStart)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RestTick)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
