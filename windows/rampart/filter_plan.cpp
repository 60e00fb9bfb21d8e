#include "windows/rampart/filter_plan.h"

#include <array>

namespace windows::rampart {
namespace {

// Weights within a set, higher first.
constexpr int kPassWeight = 15;     // what must get through: the VPN server, the service, local networks
constexpr int kNamesWeight = 14;    // the service host's name lookups, before any block below
constexpr int kSeaWeight = 13;      // At sea blocks, level with the hold filters
constexpr int kNetCoreWeight = 12;  // the network connection's own programs
constexpr int kProgramWeight = 10;  // each program's own permit or block, and the tunnel
constexpr int kStopWeight = 1;      // the block that ends a set

constexpr uint16_t kNamePort = 53;
constexpr std::array<uint16_t, 3> kSvchostUpdatePorts = {80, 443, 7680};
constexpr size_t kStandingTunnelAddresses = 4;
// Stands for the service host in the set of what the ordinary set already blocks.
constexpr std::string_view kSvchostName = "svchost";

// The book's switches as the plan reads them at one moment.
struct Switches {
  bool serverKnown = false;
  bool open = false;      // paused or firewall off: everything may connect
  bool learning = false;  // unknown programs connect and are taken in
  bool kill = false;      // the VPN's kill switch is closed
};

Switches switches(const Book& book, base::Time now, const PlanEnv& env) {
  Switches s;
  s.serverKnown = env.Server.Usable();
  s.open = (now < book.pausedUntil || book.off) && !book.blockAll;
  s.learning = now < book.learnUntil && !book.blockAll && !s.open;
  s.kill = book.vpnOn && s.serverKnown;
  return s;
}

Prefix singleHost(Prefix p) {
  p.bits = p.address.IsV6() ? 128 : 32;
  return p;
}

Filter block(std::string key, int weight, std::string_view app, std::string_view note) {
  Filter f;
  f.Key = std::move(key);
  f.Weight = weight;
  f.App = std::string(app);
  f.Note = std::string(note);
  return f;
}

void append(std::vector<Filter>& out, std::vector<Filter> more) {
  for (auto& f : more) out.push_back(std::move(f));
}

// The VPN's own handshakes, whichever program sends them.
Filter permitServer(FilterSet set, const PlanEnv& env) {
  Filter f = permit(set, ":server", kPassWeight);
  f.Proto = kUdp;
  f.Remote = singleHost(*env.Server.Address);
  f.RemotePort = env.Server.Port;
  return f;
}

Filter permitService(const PlanEnv& env) { return permit(FilterSet::Ordinary, ":service", kPassWeight, env.Self); }

Filter permitNames(const PlanEnv& env) {
  Filter f = permit(FilterSet::Ordinary, ":names", kNamesWeight, env.Svchost);
  f.RemotePort = kNamePort;
  return f;
}

void permitNetworkCore(std::vector<Filter>& out, const PlanEnv& env) {
  out.push_back(permit(FilterSet::Ordinary, ":net:core", kNetCoreWeight, "system"));
  if (!env.Svchost.empty()) out.push_back(permit(FilterSet::Ordinary, ":net:services", kNetCoreWeight, env.Svchost));
}

// At sea, Windows' updates and every updater stay off the expensive link.
void blockAtSea(std::vector<Filter>& out, const PlanEnv& env, PathSet& blocked) {
  if (!env.Svchost.empty()) {
    for (uint16_t port : kSvchostUpdatePorts) {
      Filter f = block("p:sea:svchost:" + std::to_string(port), kSeaWeight, env.Svchost, "sea");
      f.RemotePort = port;
      out.push_back(std::move(f));
    }
  }
  blocked.insert(std::string(kSvchostName));
  for (const auto& path : env.Updaters) {
    if (blocked.insert(path).second) out.push_back(block("p:sea:" + path, kSeaWeight, path, "sea"));
  }
}

void holdUpdaters(std::vector<Filter>& out, const Book& book, base::Time now, const PlanEnv& env, PathSet& blocked) {
  append(out, holdFilters(book, now, blocked, env.Svchost, env.UpdaterKinds));
}

// Allowed paths are let through; while learning, blocked ones are stopped one by one, since no
// stop filter stands behind them.
void decidePrograms(std::vector<Filter>& out, const Book& book, base::Time now, bool learning) {
  for (const auto& [id, program] : book.programs) {
    const bool allowed = book.Decide(id, now).allowed;
    if (!allowed && !learning) continue;
    for (const auto& path : program.paths) {
      if (allowed) {
        out.push_back(permit(FilterSet::Ordinary, ":allow:" + path, kProgramWeight, path));
      } else {
        out.push_back(block("p:rest:" + path, kProgramWeight, path, "rule"));
      }
    }
  }
}

void blockWaiting(std::vector<Filter>& out, const Book& book) {
  for (const auto& waiting : book.newPrograms) {
    out.push_back(block("p:wait:" + waiting.path, kProgramWeight, waiting.path, "rule"));
  }
}

Filter stop(FilterSet set, std::string_view note) {
  Filter f = inSet(set, ":stop");
  f.Weight = kStopWeight;
  f.Note = std::string(note);
  return f;
}

// The relay path reaches the server over TCP on its web port.
Filter permitWeb(FilterSet set, const PlanEnv& env) {
  Filter f = permit(set, ":web", kPassWeight);
  f.Proto = kTcp;
  f.Remote = singleHost(*env.Server.Address);
  f.RemotePort = env.WebPort;
  return f;
}

Filter permitTunnel() {
  Filter f = permit(FilterSet::Kill, ":tunnel", kProgramWeight);
  f.Tunnel = true;
  return f;
}

// The standing set outlives the adapter, so it names the tunnel by its own addresses.
void permitTunnelAddresses(std::vector<Filter>& out, const PlanEnv& env) {
  for (size_t i = 0; i < env.Addresses.size() && i < kStandingTunnelAddresses; ++i) {
    Filter f = permit(FilterSet::Hold, ":tunnel:" + std::to_string(i), kProgramWeight);
    f.Local = singleHost(env.Addresses[i]);
    out.push_back(std::move(f));
  }
}

void permitLocalNets(std::vector<Filter>& out, FilterSet set) {
  const auto& nets = LocalNets();
  for (size_t i = 0; i < nets.size(); ++i) {
    Filter f = permit(set, ":local:" + std::to_string(i), kPassWeight);
    f.Remote = nets[i];
    out.push_back(std::move(f));
  }
}

void ordinarySet(std::vector<Filter>& out, const Book& book, base::Time now, const PlanEnv& env, const Switches& s) {
  append(out, always(FilterSet::Ordinary, env.Svchost));
  if (!book.blockAll) {
    if (s.serverKnown) out.push_back(permitServer(FilterSet::Ordinary, env));
    if (!env.Self.empty()) out.push_back(permitService(env));
    if (!env.Svchost.empty()) out.push_back(permitNames(env));
    if (!book.keepNetOff) permitNetworkCore(out, env);
    PathSet blocked;
    if (book.atSea && !s.open) blockAtSea(out, env, blocked);
    if (!s.open) holdUpdaters(out, book, now, env, blocked);
    decidePrograms(out, book, now, s.learning);
    if (s.learning) blockWaiting(out, book);
  }
  if (!s.open && !s.learning) out.push_back(stop(FilterSet::Ordinary, "rule"));
}

void killSwitch(std::vector<Filter>& out, const Book& book, const PlanEnv& env) {
  append(out, always(FilterSet::Kill, env.Svchost));
  out.push_back(permitServer(FilterSet::Kill, env));
  if (env.WebPort != 0) out.push_back(permitWeb(FilterSet::Kill, env));
  if (env.LinkUp) out.push_back(permitTunnel());
  if (book.localNet) permitLocalNets(out, FilterSet::Kill);
  out.push_back(stop(FilterSet::Kill, "kill"));
}

// The same kill switch again, laid to stay in force while the service is not running. Without
// a usable server it holds only what needs none.
void standingSet(std::vector<Filter>& out, const Book& book, const PlanEnv& env) {
  append(out, always(FilterSet::Hold, env.Svchost));
  if (env.Server.Usable()) {
    out.push_back(permitServer(FilterSet::Hold, env));
    if (env.WebPort != 0) out.push_back(permitWeb(FilterSet::Hold, env));
  }
  permitTunnelAddresses(out, env);
  if (book.localNet) permitLocalNets(out, FilterSet::Hold);
  out.push_back(stop(FilterSet::Hold, "kill"));
}

}  // namespace

std::vector<Filter> Plan(const Book& book, base::Time now, const PlanEnv& env) {
  const Switches s = switches(book, now, env);
  std::vector<Filter> out;
  out.reserve(32 + book.newPrograms.size() + env.Updaters.size() + 2 * book.programs.size());
  ordinarySet(out, book, now, env, s);
  if (s.kill) {
    killSwitch(out, book, env);
    standingSet(out, book, env);
  }
  return out;
}

std::vector<Filter> StandingWithoutServer(const Book& book, const PlanEnv& env) {
  PlanEnv none = env;
  none.Server = {};
  none.WebPort = 0;
  none.Addresses.clear();
  std::vector<Filter> out;
  standingSet(out, book, none);
  return out;
}

}  // namespace windows::rampart
