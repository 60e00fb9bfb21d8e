// The cleaner's walks on a generated tree of 200,000 files in 20,000 folders, beside the
// tools people would reach for: Scan beside du -s and gdu (which reads folders on every
// core), the duplicate finder beside fdupes -r and jdupes -r. All of them also run in one
// benchmark that reports the ratios of their times. A second tree holds photos of one size
// that share their first bytes and differ only near their end, where a first-block compare
// cannot tell them apart: the duplicate finder runs beside jdupes on it as well.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
constexpr int kFilesPerFolder = 10;   // 20,000 x 10 = 200,000 files
const std::string kTemp = "C:\\Users\\Sample\\AppData\\Local\\Temp";
const std::string kPictures = "C:\\Users\\Sample\\Pictures";
const int kPhotos = bench::Load(300, 40);
const size_t kPhotoBytes = bench::Load<size_t>(3 << 20, 1 << 18);

struct Rng {
  uint64_t s;
  uint64_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

// A fresh stand-in PC in a temporary folder, removed with everything in it.
class BenchPc {
 public:
  BenchPc() : root_(makeRoot()), pc_(root_), disk_(pc_) {}
  ~BenchPc() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  BenchPc(const BenchPc&) = delete;
  BenchPc& operator=(const BenchPc&) = delete;

  const platform::Files& Disk() const { return disk_; }
  std::string Host(const std::string& path) const { return *pc_.HostPath(path); }

 private:
  static std::string makeRoot() {
    std::string tmpl = "/tmp/corvane-bench-XXXXXX";
    return mkdtemp(tmpl.data());
  }
  std::string root_;
  platform::StandInPc pc_;
  platform::posix::PosixFiles disk_;
};

void writeFile(const std::string& path, const std::string& content) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::perror("open");
  if (write(fd, content.data(), content.size()) < 0) std::perror("write");
  close(fd);
}

void fillRandom(std::string& buf, size_t from, Rng& rng) {
  for (size_t i = from; i + 8 <= buf.size(); i += 8) {
    uint64_t v = rng.Next();
    std::memcpy(buf.data() + i, &v, 8);
  }
}

// The mixed tree, one for the whole program.
class Tree {
 public:
  Tree() : host_(pc_.Host(kTemp)) {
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
            fillRandom(buf, 0, rng);
            if (large.size() < 2000) large.push_back(buf);
          }
        } else {
          buf.assign(rng.Next() % 1024, 's');
        }
        writeFile(folder + "/f" + std::to_string(f), buf);
      }
    };
    for (int t = 0; t < kTop; ++t) {
      std::string top = host_ + "/t" + std::to_string(t);
      writeFiles(top);
      for (int s = 0; s < kSub; ++s) writeFiles(top + "/s" + std::to_string(s));
    }
    files_ = n;
  }

  const platform::Files& Disk() const { return pc_.Disk(); }
  const std::string& Host() const { return host_; }
  int FileCount() const { return files_; }

 private:
  BenchPc pc_;
  std::string host_;
  int files_ = 0;
};

Tree& tree() {
  static Tree t;
  return t;
}

// Photos of one size from one camera, one tree for the whole program: the same first 64 KiB
// (markers, metadata, preview) and the same picture data but for its last 4 KiB, with one
// photo in ten a copy of the one before.
class PhotoTree {
 public:
  PhotoTree() : host_(pc_.Host(kPictures)) {
    std::filesystem::create_directories(host_);
    Rng rng{0xD1B54A32D192ED03ull};
    std::string photo(kPhotoBytes, '\0');
    fillRandom(photo, 0, rng);
    std::memcpy(photo.data(), "\xFF\xD8\xFF\xE1", 4);
    for (int i = 0; i < kPhotos; ++i) {
      if (i % 10 != 9) fillRandom(photo, photo.size() - 4096, rng);
      char name[32];
      std::snprintf(name, sizeof name, "/IMG_%04d.JPG", i);
      writeFile(host_ + name, photo);
    }
  }

  const platform::Files& Disk() const { return pc_.Disk(); }
  const std::string& Host() const { return host_; }

 private:
  BenchPc pc_;
  std::string host_;
};

PhotoTree& photos() {
  static PhotoTree t;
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

size_t dupsIn(const platform::Files& disk, const std::string& start) {
  auto groups = windows::clean::Duplicates(disk, {start}, windows::clean::kDuplicateFloor,
                                           [&](std::string_view path) { return windows::clean::Sum(disk, path); }, {});
  return groups.size();
}
size_t dupsOnce() { return dupsIn(tree().Disk(), kTemp); }
size_t photoDupsOnce() { return dupsIn(photos().Disk(), kPictures); }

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
std::string jdupesIn(const std::string& host) { return "jdupes -r -q -X size+=:4096 '" + host + "' 2>/dev/null"; }
std::string jdupesCommand() { return jdupesIn(tree().Host()); }
std::string photoJdupesCommand() { return jdupesIn(photos().Host()); }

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

// The photo tree, the duplicate finder and jdupes in turn: a ratio below 1 means the finder
// was faster. Both group counts are shown, as they must agree.
void BM_PhotoRatio(benchmark::State& state) {
  photos();
  double dups = 0, jdupes = 0;
  size_t groups = 0;
  int64_t jdupesGroups = 0;
  for (auto _ : state) {
    dups += seconds([&] { groups = photoDupsOnce(); });
    jdupes += seconds([&] { jdupesGroups = run(photoJdupesCommand(), true); });
  }
  state.counters["groups"] = static_cast<double>(groups);
  state.counters["jdupes_groups"] = static_cast<double>(jdupesGroups);
  state.counters["duplicates_ms"] = dups / static_cast<double>(state.iterations()) * 1e3;
  state.counters["jdupes_ms"] = jdupes / static_cast<double>(state.iterations()) * 1e3;
  state.counters["photo_duplicates_over_jdupes"] = dups / jdupes;
}
BENCHMARK(BM_PhotoRatio)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
