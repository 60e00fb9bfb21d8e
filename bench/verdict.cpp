// Deciding every program of a large rule set, as the service does when it lays its filters.
#include <benchmark/benchmark.h>

#include "engine/rules/groups.h"
#include "engine/rules/set.h"
#include "engine/rules/state.h"

namespace {

using namespace engine::rules;

Set largeSet(int programs) {
  Set s;
  s.version = 1;
  s.newAppAllowed = true;
  for (auto g : GroupIDs) s.groups[std::string(g)] = Policy{true, false, false, "", {}};
  s.groups["games"].wifi = false;
  for (int i = 0; i < programs; ++i) {
    App app;
    app.group = std::string(GroupIDs[static_cast<size_t>(i) % GroupIDs.size()]);
    if (i % 7 == 0) app.route = "direct";
    s.apps["win:program" + std::to_string(i) + ".exe"] = app;
  }
  Quiet q;
  q.on = true;
  q.windows = {QuietWindow{1320, 360, {1, 2, 3, 4, 5}}};
  q.groups = {"social", "video", "games"};
  s.quiet = q;
  return s;
}

void BM_DecideEveryProgram(benchmark::State& bench) {
  const Set set = largeSet(static_cast<int>(bench.range(0)));
  State st;
  st.Network = "wifi";
  st.VPNOn = true;
  st.Now = base::Time::FromCivil(2026, 12, 14, 23, 0, 0, 0, 3600);
  for (auto _ : bench) {
    int allowed = 0;
    for (const auto& [id, app] : set.apps) allowed += set.Decide(id, st).verdict != Blocked;
    benchmark::DoNotOptimize(allowed);
  }
  bench.SetItemsProcessed(bench.iterations() * bench.range(0));
}
BENCHMARK(BM_DecideEveryProgram)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
