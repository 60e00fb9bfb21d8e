// The cleaner's walks on a generated tree of 200,000 files in 20,000 folders, beside the
// tools people would reach for: Scan beside du -s and gdu (which reads folders on every
// core), the duplicate finder beside fdupes -r and jdupes -r. All of them also run in one
// benchmark that reports the ratios of their times.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/load.h"
#include "platform/posix/files.h"
#include "windows/clean/clean.h"
#include "windows/clean/finder.h"

namespace {

using windows::clean::Places;

const int kTop = bench::Load(200, 20);
const int kSub = bench::Load(99, 9);  // 200 + 200 x 99 = 20,000 folders
constexpr int kFilesPerFolder = 10;  // 20,000 x 10 = 200,000 files
const std::string kTemp = "C:\\Users\\Sample\\AppData\\Local\\Temp";

struct Rng {
  uint64_t s;
  uint64_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

// One tree for the whole program, removed at exit.
class Tree {
 public:
  Tree() : root_(makeRoot()), pc_(root_), disk_(pc_) {
    host_ = *pc_.HostPath(kTemp);
    Rng rng{0x9E3779B97F4A7C15ull};
    std::vector<std::string> large;  // contents that later files copy
    std::string buf;
    int n = 0;
    auto writeFiles = [&](const std::string& folder) {
      std::filesystem::create_directories(folder);
      for (int f = 0; f < kFilesPerFolder; ++f, ++n) {
        uint64_t r = rng.Next();
        if (r % 5 == 0) {  // one file in five is big enough for the duplicate finder
          if (!large.empty() && r % 50 == 0) {
            buf = large[rng.Next() % large.size()];
          } else {
            buf.resize(4096 + rng.Next() % 8192);
            for (size_t i = 0; i + 8 <= buf.size(); i += 8) {
              uint64_t v = rng.Next();
              std::memcpy(buf.data() + i, &v, 8);
            }
            if (large.size() < 2000) large.push_back(buf);
          }
        } else {
          buf.assign(rng.Next() % 1024, 's');
        }
        std::string path = folder + "/f" + std::to_string(f);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
          if (write(fd, buf.data(), buf.size()) < 0) std::perror("write");
          close(fd);
        }
      }
    };
    for (int t = 0; t < kTop; ++t) {
      std::string top = host_ + "/t" + std::to_string(t);
      writeFiles(top);
      for (int s = 0; s < kSub; ++s) writeFiles(top + "/s" + std::to_string(s));
    }
    files_ = n;
  }
  ~Tree() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  const platform::Files& Disk() const { return disk_; }
  const std::string& Host() const { return host_; }
  int FileCount() const { return files_; }

 private:
  static std::string makeRoot() {
    std::string tmpl = "/tmp/corvane-bench-XXXXXX";
    return mkdtemp(tmpl.data());
  }
  std::string root_;
  platform::posix::StandInPc pc_;
  platform::posix::PosixFiles disk_;
  std::string host_;
  int files_ = 0;
};

Tree& tree() {
  static Tree t;
  return t;
}

int64_t scanOnce() {
  Places places;
  places.disk = &tree().Disk();
  places.Local = "C:\\Users\\Sample\\AppData\\Local";
  std::vector<windows::clean::Plan> temp{windows::clean::UserPlans(places)[0]};
  // Two days on, so the whole tree counts as old.
  base::Time now = base::SystemClock().Now() + base::hours(48);
  return windows::clean::Scan(temp, now, places)[0].Files;
}

size_t dupsOnce() {
  const auto& disk = tree().Disk();
  auto groups = windows::clean::Duplicates(
      disk, {kTemp}, windows::clean::kDuplicateFloor,
      [&](std::string_view path) { return windows::clean::Sum(disk, path); }, {});
  return groups.size();
}

// Runs the command and counts the blank lines of its output (fdupes and jdupes: one per group).
int64_t run(const std::string& cmd, bool countBlank) {
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  int64_t blank = 0;
  char line[8192];
  while (std::fgets(line, sizeof line, p) != nullptr) blank += (line[0] == '\n') ? 1 : 0;
  pclose(p);
  return countBlank ? blank : 0;
}

std::string duCommand() { return "du -s '" + tree().Host() + "' >/dev/null"; }
std::string gduCommand() { return "gdu -n -s -p -c '" + tree().Host() + "' >/dev/null"; }
std::string fdupesCommand() { return "fdupes -r -q -G 4096 '" + tree().Host() + "'"; }
std::string jdupesCommand() { return "jdupes -r -q -X size+=:4096 '" + tree().Host() + "' 2>/dev/null"; }

double seconds(auto&& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Scan(benchmark::State& state) {
  tree();
  int64_t files = 0;
  for (auto _ : state) files = scanOnce();
  state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_Scan)->Unit(benchmark::kMillisecond);

void BM_DuSummary(benchmark::State& state) {
  tree();
  for (auto _ : state) run(duCommand(), false);
}
BENCHMARK(BM_DuSummary)->Unit(benchmark::kMillisecond);

void BM_Gdu(benchmark::State& state) {
  tree();
  for (auto _ : state) run(gduCommand(), false);
}
BENCHMARK(BM_Gdu)->Unit(benchmark::kMillisecond);

void BM_Duplicates(benchmark::State& state) {
  tree();
  size_t groups = 0;
  for (auto _ : state) groups = dupsOnce();
  state.counters["groups"] = static_cast<double>(groups);
}
BENCHMARK(BM_Duplicates)->Unit(benchmark::kMillisecond);

void BM_Fdupes(benchmark::State& state) {
  tree();
  int64_t groups = 0;
  for (auto _ : state) groups = run(fdupesCommand(), true);
  state.counters["groups"] = static_cast<double>(groups);
}
BENCHMARK(BM_Fdupes)->Unit(benchmark::kMillisecond);

void BM_Jdupes(benchmark::State& state) {
  tree();
  int64_t groups = 0;
  for (auto _ : state) groups = run(jdupesCommand(), true);
  state.counters["groups"] = static_cast<double>(groups);
}
BENCHMARK(BM_Jdupes)->Unit(benchmark::kMillisecond);

// Every tool in one run: a ratio below 1 means the cleaner was faster.
void BM_Ratios(benchmark::State& state) {
  tree();
  double scan = 0, du = 0, gdu = 0, dups = 0, fdupes = 0, jdupes = 0;
  for (auto _ : state) {
    scan += seconds(scanOnce);
    du += seconds([] { run(duCommand(), false); });
    gdu += seconds([] { run(gduCommand(), false); });
    dups += seconds(dupsOnce);
    fdupes += seconds([] { run(fdupesCommand(), true); });
    jdupes += seconds([] { run(jdupesCommand(), true); });
  }
  state.counters["scan_over_du"] = scan / du;
  state.counters["scan_over_gdu"] = scan / gdu;
  state.counters["duplicates_over_fdupes"] = dups / fdupes;
  state.counters["duplicates_over_jdupes"] = dups / jdupes;
}
BENCHMARK(BM_Ratios)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
