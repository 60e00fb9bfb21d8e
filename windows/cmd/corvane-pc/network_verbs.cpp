#include <ostream>
#include <string>

#include "platform/model/filtering.h"
#include "platform/model/pc_listing.h"
#include "platform/model/service_manager.h"
#include "platform/model/wg_driver.h"
#include "windows/cmd/corvane-pc/verbs.h"

namespace windows::pc {
namespace {

int listFilters(const Context& ctx, Args) {
  base::SystemClock clock;
  platform::model::ModelFilteringEngine engine(*ctx.Pc(), clock);
  auto state = engine.State();
  if (!state) return ctx.Fail(state.error());
  ctx.Out() << platform::model::FiltersListing(*state);
  return 0;
}

// The filtering engine's service stops or starts, as an administrator can do on Windows.
int engineService(const Context& ctx, Args args) {
  if (args[0] != "stop" && args[0] != "start") return ctx.Fail("say stop or start");
  base::SystemClock clock;
  platform::model::ModelFilteringEngine engine(*ctx.Pc(), clock);
  auto done = args[0] == "stop" ? engine.StopEngineService() : engine.StartEngineService();
  if (!done) return ctx.Fail(done.error());
  return 0;
}

// Windows starts again: the service stops first, as a shutdown stops it, and then, until the
// filtering engine's service runs (filters-engine start), only the boot-time rules are in force.
int boot(const Context& ctx, Args) {
  platform::model::ModelServiceManager manager(*ctx.Pc());
  if (auto s = manager.Query("Corvane"); s && s->state != platform::ServiceState::Stopped) {
    if (auto stopped = manager.Stop("Corvane", base::seconds(120)); !stopped) return ctx.Fail(stopped.error());
  }
  base::SystemClock clock;
  platform::model::ModelFilteringEngine engine(*ctx.Pc(), clock);
  if (auto booted = engine.Boot(); !booted) return ctx.Fail(booted.error());
  return 0;
}

// The next service run dies as at a power cut right after its N-th write of the engine's state.
int engineCut(const Context& ctx, Args args) {
  if (args[0].empty() || args[0].size() > 9 || args[0].find_first_not_of("0123456789") != std::string::npos) {
    return ctx.Fail("say a number");
  }
  uint64_t writes = std::stoull(args[0]);
  base::SystemClock clock;
  platform::model::ModelFilteringEngine engine(*ctx.Pc(), clock);
  if (auto r = engine.CutAfter(writes); !r) return ctx.Fail(r.error());
  return 0;
}

// How the engine decides a connection now; a block is kept as a drop event, as Windows does.
int classify(const Context& ctx, Args args) {
  base::SystemClock clock;
  platform::model::ModelWgDriver driver(*ctx.Pc(), clock);
  auto adapters = driver.State();
  if (!adapters) return ctx.Fail(adapters.error());
  auto c =
      platform::model::ParseConnection(args[0], args[1], args[2], args[3], args.size() > 4 ? args[4] : "", *adapters);
  if (!c) return ctx.Fail(c.error());
  platform::model::ModelFilteringEngine engine(*ctx.Pc(), clock);
  auto verdict = engine.Classify(*c);
  if (!verdict) return ctx.Fail(verdict.error());
  ctx.Out() << platform::model::VerdictLine(*verdict) << "\n";
  return 0;
}

int listAdapters(const Context& ctx, Args) {
  base::SystemClock clock;
  platform::model::ModelWgDriver driver(*ctx.Pc(), clock);
  auto state = driver.State();
  if (!state) return ctx.Fail(state.error());
  ctx.Out() << platform::model::AdaptersListing(*state);
  return 0;
}

// Tunnels of the PC run for real in the network namespace from now on ("" for state only).
int tunnelNamespace(const Context& ctx, Args args) {
  base::SystemClock clock;
  platform::model::ModelWgDriver driver(*ctx.Pc(), clock);
  if (auto r = driver.SetNamespace(args.empty() ? "" : args[0]); !r) return ctx.Fail(r.error());
  return 0;
}

constexpr Verb kVerbs[] = {
    {"filters", "", "lists the filtering engine's rules, heaviest sublayer and rule first", 0, 0, true, listFilters},
    {"filters-engine", "stop|start",
     "stops the filtering engine's service (every session ends and later calls fail) or starts it again", 1, 1, true,
     engineService},
    {"boot", "",
     "Windows starts again: the service stops as at a shutdown, and until filters-engine start only the "
     "filtering engine's boot-time rules are in force",
     0, 0, true, boot},
    {"filters-cut", "N",
     "the next service run dies at once, as at a power cut, right after its N-th write of the engine's state (0: "
     "none)",
     1, 1, true, engineCut},
    {"classify", "APP REMOTE PROTOCOL PORT [INTERFACE]",
     "decides a connection of the application identifier as the filtering engine would (protocol tcp, udp, icmpv6 "
     "or a number)",
     4, 5, true, classify},
    {"adapters", "", "lists the tunnel adapters with their keys, peers, addresses and routes", 0, 0, true,
     listAdapters},
    {"tunnel-netns", "[NAME]", "runs the PC's tunnels for real in the network namespace (none: state only)", 0, 1, true,
     tunnelNamespace},
};

}  // namespace

std::span<const Verb> NetworkVerbs() { return kVerbs; }

}  // namespace windows::pc
