// Planning every filter of a large book, as the service does after each change of settings.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/rules/groups.h"
#include "windows/rampart/filter_plan.h"

namespace {

using namespace windows::rampart;

const std::string kVol = R"(\device\harddiskvolume3)";

Book largeBook(int programs) {
  Book b = NewBook();
  b.systemVolume = kVol;
  for (int i = 0; i < programs; ++i) {
    const std::string name = "program" + std::to_string(i) + ".exe";
    const auto group = engine::rules::GroupIDs[static_cast<size_t>(i) % engine::rules::GroupIDs.size()];
    (void)b.Add("win:" + name, name, kVol + R"(\program files\vendor)" + std::to_string(i) + "\\" + name,
                std::string(group));
  }
  (void)b.SetGroup("games", false);
  (void)b.SetGroup("video", false);
  b.vpnOn = true;
  b.localNet = true;
  b.held["windows"] = base::Time::FromCivil(2026, 12, 1, 8, 0, 0);
  b.held["other"] = base::Time::FromCivil(2026, 12, 1, 8, 0, 0);
  return b;
}

PlanEnv largeEnv(int updaters) {
  PlanEnv env;
  env.Self = kVol + R"(\program files\corvane\corvane-svc.exe)";
  env.Svchost = kVol + R"(\windows\system32\svchost.exe)";
  for (int i = 0; i < updaters; ++i) {
    std::string path = kVol + R"(\program files\updater)" + std::to_string(i) + R"(\update.exe)";
    env.Updaters.push_back(path);
    env.UpdaterKinds[i % 2 ? "windows" : "other"].push_back(path);
  }
  env.Server = {ParsePrefix("203.0.113.7"), 51820};
  env.WebPort = 443;
  env.LinkUp = true;
  env.Addresses = {*ParsePrefix("10.8.0.2/24"), *ParsePrefix("fd00:8::2/64")};
  return env;
}

void BM_Plan(benchmark::State& bench) {
  Book book = largeBook(static_cast<int>(bench.range(0)));
  book.atSea = bench.range(2) != 0;
  const PlanEnv env = largeEnv(static_cast<int>(bench.range(1)));
  const base::Time now = base::Time::FromCivil(2026, 12, 14, 23, 0, 0, 0, 3600);
  for (auto _ : bench) {
    auto plan = Plan(book, now, env);
    benchmark::DoNotOptimize(plan);
  }
}
// 5,000 programs and 100 updaters, ashore and at sea.
BENCHMARK(BM_Plan)->Args({5000, 100, 0})->Args({5000, 100, 1})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
