// The screen's state request through the service's pipe, with 1,000 programs in the book,
// beside two references in the same run: the same request to a core with an empty book, and
// the pipe's own floor, a server on the same kind of pipe that answers the same request line
// with the same bytes as the state reply, ready made. The ratios are what the programs and the
// whole state cost on top of them. The core keeps the programs' lines between requests;
// `build_ms` is what building them afresh costs, once per request before.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "bench/book_of.h"
#include "bench/load.h"
#include "platform/model/pipes.h"
#include "platform/posix/test_pc.h"
#include "windows/core/core.h"
#include "windows/core/program_lines.h"
#include "windows/core/testing/test_host.h"
#include "windows/svc/pipe_core.h"

namespace {

using namespace windows;

const std::string kStateLine = R"({"op":"state"})";

// A client of one pipe that sends the state line and reads the reply line.
class Client {
 public:
  explicit Client(platform::Pipes& pipes) : conn_(pipes.Dial(svc::kPipeName, base::seconds(10))) {}
  bool Ok() const { return conn_.has_value(); }

  // Seconds per round trip over `trips` round trips; negative when the pipe failed.
  double Time(int trips) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < trips; ++i) {
      if (!roundTrip()) return -1;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / trips;
  }
  const std::string& Reply() const { return reply_; }

 private:
  bool roundTrip() {
    std::string line = kStateLine + "\n";
    if (!(*conn_)->Write({reinterpret_cast<const uint8_t*>(line.data()), line.size()})) return false;
    reply_.clear();
    char buf[65536];
    while (reply_.empty() || reply_.back() != '\n') {
      auto n = (*conn_)->Read({reinterpret_cast<uint8_t*>(buf), sizeof buf});
      if (!n || *n == 0) return false;
      reply_.append(buf, *n);
    }
    return true;
  }

  base::Result<std::unique_ptr<platform::Conn>> conn_;
  std::string reply_;
};

// The service: a core with the book, served on the pipe of its own stand-in PC.
struct Service {
  explicit Service(int programs) {
    fakes.files->Put("book.json", bench::BookOf(programs));
    core = core::Core::New(fakes.Make());
    auto listener = svc::ListenPipe(pipes);
    if (!listener) return;
    server = std::make_unique<svc::PipeServer>(std::move(*listener), svc::CoreHandler(*core));
    server->Start();
  }
  ~Service() {
    if (server) server->Stop();
    core->Close();
  }
  platform::posix::TestPc pc;
  platform::model::ModelPipes pipes{pc.Pc()};
  core::testing::TestHost fakes;
  std::unique_ptr<core::Core> core;
  std::unique_ptr<svc::PipeServer> server;
};

// The floor: the same line through the same kind of pipe, answered with the given bytes.
struct Echo {
  explicit Echo(std::string answer) {
    auto listener = svc::ListenPipe(pipes);
    if (!listener) return;
    server = std::make_unique<svc::PipeServer>(
        std::move(*listener),
        svc::EveryLine([answer = std::move(answer)](std::string_view, std::string& reply) { reply = answer; }));
    server->Start();
  }
  ~Echo() {
    if (server) server->Stop();
  }
  platform::posix::TestPc pc;
  platform::model::ModelPipes pipes{pc.Pc()};
  std::unique_ptr<svc::PipeServer> server;
};

// Seconds per afresh build of the programs' lines of the book, over `builds` builds.
double BuildTime(const windows::rampart::Book& book, base::Time now, int builds) {
  auto show = [](std::string_view path) { return std::string(path); };
  size_t lines = 0;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < builds; ++i) lines += core::BuildProgramLines(book, now, show).programs.size();
  benchmark::DoNotOptimize(lines);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / builds;
}

// Per iteration, the same number of round trips to each of the three, interleaved in the same run.
void BM_StateRoundTrip(benchmark::State& bench) {
  const int trips = ::bench::Load(100, 5);
  Service service(static_cast<int>(bench.range(0))), empty(0);
  Client state(service.pipes), bare(empty.pipes);
  if (!service.server || !empty.server || !state.Ok() || !bare.Ok() || state.Time(1) < 0) {
    return bench.SkipWithError("no pipe");
  }
  // The state's own reply, without its line feed, which the server adds.
  Echo echo(state.Reply().substr(0, state.Reply().size() - 1));
  Client floor(echo.pipes);
  if (!echo.server || !floor.Ok()) return bench.SkipWithError("no pipe");
  double stateSum = 0, emptySum = 0, floorSum = 0, buildSum = 0;
  for (auto _ : bench) {
    double s = state.Time(trips), e = bare.Time(trips), f = floor.Time(trips);
    if (s < 0 || e < 0 || f < 0) return bench.SkipWithError("the pipe failed");
    stateSum += s;
    emptySum += e;
    floorSum += f;
    buildSum += service.core->Locked([&](core::Core& c) { return BuildTime(c.book(), c.now(), trips); });
  }
  double n = static_cast<double>(bench.iterations());
  bench.counters["state_ms"] = stateSum / n * 1e3;
  bench.counters["empty_ms"] = emptySum / n * 1e3;
  bench.counters["echo_ms"] = floorSum / n * 1e3;
  bench.counters["build_ms"] = buildSum / n * 1e3;
  bench.counters["ratio_empty"] = stateSum / emptySum;
  bench.counters["ratio_echo"] = stateSum / floorSum;
  bench.counters["reply_bytes"] = static_cast<double>(state.Reply().size());
}

BENCHMARK(BM_StateRoundTrip)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(::bench::Load(5, 1));

}  // namespace

BENCHMARK_MAIN();
