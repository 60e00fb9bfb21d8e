// The service program's cold start and its rest, through the real corvane-svc under the
// stand-in PC's service manager, each on a fresh PC: the time from the start to the first
// answered state request, and the CPU the whole process spends per 2-second tick at rest. Each
// is measured with a book of N programs beside the same with an empty book, in the same run.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "bench/book_of.h"
#include "bench/load.h"
#include "platform/model/pipes.h"
#include "platform/model/service_manager.h"
#include "platform/posix/stand_in_pc.h"
#include "windows/svc/pipe_core.h"
#include "windows/svc/service_control.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kStateLine = "{\"op\":\"state\"}\n";

bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

// A fresh stand-in PC with the service program installed where the installer puts it and a
// book of the given size in its data folder; removed with its service stopped.
class FreshPc {
 public:
  explicit FreshPc(int programs) : root_(makeRoot()), pc_(root_), manager_(pc_) {
    select();
    std::string svc = root_ + "/drive/c/Program Files/Corvane/corvane-svc.exe";
    std::string book = root_ + ".book.json";
    std::ofstream(book) << bench::BookOf(programs);
    ok_ = sh("'" CORVANE_PC_TOOL "' new '" + root_ + "' >/dev/null") &&
          std::filesystem::create_directories(std::filesystem::path(svc).parent_path()) &&
          (std::filesystem::copy_file(CORVANE_SVC_PROGRAM, svc), true) &&
          sh("'" CORVANE_PC_TOOL "' service install '" + svc + "' >/dev/null") &&
          sh("'" CORVANE_PC_TOOL "' data-put book.json <'" + book + "'");
    std::filesystem::remove(book);
  }
  ~FreshPc() {
    (void)manager_.Stop(windows::svc::kServiceName, base::seconds(60));
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  bool Ok() const { return ok_; }

  // Seconds from the start to the first state reply; negative when it failed.
  double ColdStart() {
    // The service finds its PC through the environment it inherits at the start.
    select();
    auto t0 = Clock::now();
    auto started = manager_.Start(windows::svc::kServiceName, base::seconds(60));
    if (!started || started->state != platform::ServiceState::Running) return -1;
    platform::model::ModelPipes pipes(pc_);
    while (Clock::now() - t0 < 120s) {
      if (auto conn = pipes.Dial(windows::svc::kPipeName, base::seconds(60))) {
        if (answered(**conn)) return std::chrono::duration<double>(Clock::now() - t0).count();
      }
      std::this_thread::sleep_for(1ms);
    }
    return -1;
  }

  // The service process's CPU seconds over `ticks` ticks at rest, after it settled.
  double RestCpu(int ticks) {
    int64_t pid = servicePid();
    std::this_thread::sleep_for(bench::Load(4s, 1s));
    double before = cpuOf(pid);
    std::this_thread::sleep_for(std::chrono::seconds(2 * ticks));
    return (cpuOf(pid) - before) / ticks;
  }

 private:
  // Names this PC to the corvane-pc tool and to a service started from here.
  void select() const { ::setenv("CORVANE_PC", root_.c_str(), 1); }

  static std::string makeRoot() {
    char tmpl[] = "/tmp/corvane-bench-XXXXXX";
    std::string made = ::mkdtemp(tmpl);
    return made + "/pc";
  }

  static bool answered(platform::Conn& conn) {
    if (!conn.Write({reinterpret_cast<const uint8_t*>(kStateLine.data()), kStateLine.size()})) return false;
    std::string reply;
    char buf[65536];
    while (reply.empty() || reply.back() != '\n') {
      auto n = conn.Read({reinterpret_cast<uint8_t*>(buf), sizeof buf});
      if (!n || *n == 0) return false;
      reply.append(buf, *n);
    }
    return reply.find("\"ok\":true") != std::string::npos;
  }

  int64_t servicePid() const {
    std::ifstream in(pc_.StatePath("services/Corvane/status.json"));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto at = text.find("\"pid\":");
    return at == std::string::npos ? 0 : std::stoll(text.substr(at + 6));
  }

  // CPU seconds of every thread of the process, from the scheduler's nanosecond counts.
  static double cpuOf(int64_t pid) {
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    double sum = 0;
    if (DIR* d = ::opendir(dir.c_str())) {
      while (auto* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(dir + "/" + e->d_name + "/schedstat");
        double ns = 0;
        if (in >> ns) sum += ns / 1e9;
      }
      ::closedir(d);
    }
    return sum;
  }

  std::string root_;
  platform::posix::StandInPc pc_;
  platform::model::ModelServiceManager manager_;
  bool ok_ = false;
};

// The book's size: the benchmark's figure, a tenth of it in a quick run.
int programsOf(const benchmark::State& bench) {
  int full = static_cast<int>(bench.range(0));
  return bench::Load(full, full / 10);
}

int restTicks() { return bench::Load(10, 2); }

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

// The CPU per tick at rest over 10 ticks, with the book of N programs and with an empty book.
void BM_RestTick(benchmark::State& bench) {
  double sum = 0, emptySum = 0;
  for (auto _ : bench) {
    FreshPc empty(0), full(programsOf(bench));
    if (!empty.Ok() || !full.Ok() || empty.ColdStart() < 0 || full.ColdStart() < 0) {
      return bench.SkipWithError("the service did not answer");
    }
    emptySum += empty.RestCpu(restTicks());
    double s = full.RestCpu(restTicks());
    sum += s;
    bench.SetIterationTime(s);
  }
  double n = static_cast<double>(bench.iterations());
  bench.counters["tick_cpu_ms"] = sum / n * 1e3;
  bench.counters["empty_tick_cpu_ms"] = emptySum / n * 1e3;
}

BENCHMARK(BM_ColdStart)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ColdStart)->Arg(5000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RestTick)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
