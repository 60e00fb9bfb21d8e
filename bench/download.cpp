// The resumable, digest-checked installer download from a loopback server, beside curl
// fetching the same file from the same server in the same run. The "ratio" counter is our
// time over curl's (below 1 is faster than curl); ours includes the digest check, computed
// while the file streams. "sha256_s" is what hashing the whole file costs on its own.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/load.h"
#include "base/crypto.h"
#include "base/encoding.h"
#include "engine/mobile/target_file.h"
#include "engine/mobile/update.h"
#include "platform/http/loopback_server.h"
#include "platform/http/stream_client.h"
#include "platform/tcp_stream.h"

// Times one download through DownloadTo per iteration, then a curl fetch of the same reply, over
// three iterations that report only our time as iteration time. The body and its SHA-256 hex for
// the manifest are made once, before the loop. Curl's average time and the ratio become counters
// after the loop. All files live in a folder named after the process id, removed at the end.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

// 256 MiB in a full run, 8 MiB in a quick one; both are multiples of 8, so the fill loop in
// installer() writes every byte.
const size_t kSize = bench::Load(size_t{256} << 20, size_t{8} << 20);

const base::SystemClock systemClock;

// A fixed-seed xorshift fills the body one 8-byte word at a time, so every run serves the same
// bytes; a tail shorter than 8 bytes would stay zero.
std::string installer() {
  std::string data(kSize, '\0');
  uint64_t x = 0x9e3779b97f4a7c15;
  for (size_t i = 0; i + 8 <= data.size(); i += 8) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    std::memcpy(&data[i], &x, 8);
  }
  return data;
}

bool runCurl(const std::string& url, const std::string& out) {
  std::string program = "curl";
  // -f turns an HTTP error into a nonzero exit, and --noproxy with * keeps any proxy set in the
  // environment off loopback.
  std::string args[] = {"-s", "-f", "--noproxy", "*", "-o", out, url};
  // posix_spawnp takes non-const char pointers ending in nullptr, hence the strings' data().
  char* argv[] = {program.data(), args[0].data(), args[1].data(), args[2].data(), args[3].data(),
                  args[4].data(), args[5].data(), args[6].data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  // A signal-killed curl also counts as failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_Download(benchmark::State& state) {
  const std::string body = installer();
  // Built once; the server sends it whatever the request path, so curl's path and ours get the
  // same bytes.
  const std::string reply =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  platform::http::testing::LoopbackServer server(
      [&](platform::http::testing::Connection& c, const std::string&) { c.Send(reply); });

  engine::mobile::UpdateManifest manifest;
  manifest.version_code = 2;
  manifest.size = static_cast<int64_t>(body.size());
  auto hashStart = Steady::now();
  manifest.sha256 = base::HexEncode(base::AsView(base::Sha256(body)));
  // Hashing the body in memory, for comparison: the download hides it beside its writes.
  const double sha256Seconds = std::chrono::duration<double>(Steady::now() - hashStart).count();

  const fs::path dir = fs::temp_directory_path() / ("corvane-bench-download-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path ours = dir / "corvane-setup.exe";
  const fs::path theirs = dir / "curl-setup.exe";

  double oursSeconds = 0;
  double curlSeconds = 0;
  for (auto _ : state) {
    // Both the file and its side file go, so each iteration downloads from nothing rather than
    // resuming or finding the last result.
    fs::remove(ours);
    fs::remove(engine::mobile::SidePath(ours));
    engine::mobile::Link link;
    link.client = std::make_unique<platform::http::StreamClient>(platform::TcpDialer(systemClock));
    link.clock = &systemClock;
    link.timeLimit = std::chrono::hours(1);
    link.base = "http://127.0.0.1:" + std::to_string(server.Port());
    link.kind = "?for=windows";

    auto start = Steady::now();
    std::string result = engine::mobile::DownloadTo(link, manifest, ours);
    double took = std::chrono::duration<double>(Steady::now() - start).count();
    if (!result.empty()) {
      state.SkipWithError(("download: " + result).c_str());
      break;
    }
    // Under UseManualTime only this counts, so curl's run stays out of the reported time.
    state.SetIterationTime(took);
    oursSeconds += took;

    fs::remove(theirs);
    start = Steady::now();
    if (!runCurl(server.Url("/updates/file?for=windows"), theirs.string())) {
      state.SkipWithError("curl failed");
      break;
    }
    curlSeconds += std::chrono::duration<double>(Steady::now() - start).count();
  }
  fs::remove_all(dir);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
  // Zero when the first iteration failed, which leaves the counters out instead of dividing by
  // zero.
  if (curlSeconds > 0) {
    state.counters["curl_s"] = curlSeconds / static_cast<double>(state.iterations());
    state.counters["ratio"] = oursSeconds / curlSeconds;
    state.counters["sha256_s"] = sha256Seconds;
  }
}
BENCHMARK(BM_Download)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
