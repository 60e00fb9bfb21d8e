// One request to the running service by a whole process: `corvane-svc call` beside the least
// a client does (connect, write the line, read the reply), in turns against the same service on
// a fresh stand-in PC, whose book holds no programs or 1,000 (a state reply of some 235 KB).
// The ratio of their median times is what the program costs beyond the call.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bench/fresh_pc.h"
#include "bench/load.h"

extern char** environ;

namespace {

const std::string kRequest = "{\"op\":\"state\"}";

// Seconds from the start of the program to its exit, its output dropped; negative when it
// could not start or failed.
double timed(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (started != 0 || waitpid(pid, &status, 0) != pid) return -1;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_CallProcess(benchmark::State& bench) {
  bench::FreshPc pc(static_cast<int>(bench.range(0)));
  if (!pc.Ok() || pc.ColdStart() < 0) return bench.SkipWithError("the service did not answer");
  // The calling program finds the PC in the environment, as a user's shell would give it.
  pc.Select();
  std::vector<std::string> call{CORVANE_SVC_PROGRAM, "call", kRequest};
  std::vector<std::string> minimal{MINIMAL_PIPE_CLIENT, pc.PipeSocket(), kRequest};
  // Once each first, so that neither pays for loading its program from the disk.
  if (timed(call) < 0 || timed(minimal) < 0) return bench.SkipWithError("a call was not answered");
  std::vector<double> calls, minimals;
  for (auto _ : bench) {
    double c = timed(call), m = timed(minimal);
    if (c < 0 || m < 0) return bench.SkipWithError("a call was not answered");
    calls.push_back(c);
    minimals.push_back(m);
    bench.SetIterationTime(c);
  }
  bench.counters["call_ms"] = median(calls) * 1e3;
  bench.counters["minimal_ms"] = median(minimals) * 1e3;
  bench.counters["ratio"] = median(calls) / median(minimals);
}

BENCHMARK(BM_CallProcess)
    ->Arg(0)
    ->Arg(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::Load(41, 5));

}  // namespace

BENCHMARK_MAIN();
