#include "windows/svc/pipe_room.h"

#include <map>
#include <string>
#include <tuple>
#include <utility>

namespace windows::svc {
namespace {

using ProcessKey = std::pair<std::string, uint32_t>;

struct Holdings {
  std::map<std::string, size_t> accounts;
  std::map<ProcessKey, size_t> processes;

  explicit Holdings(std::span<const Held> open) {
    for (const auto& h : open) {
      ++accounts[h.client->account];
      ++processes[{h.client->account, h.client->process}];
    }
  }
  size_t OfAccount(const platform::PipeClient& c) const {
    auto at = accounts.find(c.account);
    return at == accounts.end() ? 0 : at->second;
  }
  size_t OfProcess(const platform::PipeClient& c) const {
    auto at = processes.find({c.account, c.process});
    return at == processes.end() ? 0 : at->second;
  }
};

// Whether a connection of `held` may give way to the newcomer: only one of a client that holds
// more than the newcomer's own, and, when the newcomer's account is full, one of another process
// of that account. A process never replaces its own connections: a flood of them would keep the
// service replacing, with every other client queued behind it; turned away, they cost nothing.
bool mayGiveWay(const platform::PipeClient& held, const platform::PipeClient& newcomer, const Holdings& h,
                bool accountFull) {
  if (held.account == newcomer.account) return h.OfProcess(held) > h.OfProcess(newcomer);
  return !accountFull && h.OfAccount(held) > h.OfAccount(newcomer);
}

}  // namespace

Room MakeRoom(std::span<const Held> open, const platform::PipeClient& newcomer, const ConnectionBound& bound) {
  Holdings h(open);
  size_t perAccount = bound.connections > bound.room ? bound.connections - bound.room : 1;
  bool accountFull = h.OfAccount(newcomer) >= perAccount;
  if (!accountFull && open.size() < bound.connections) return {true, std::nullopt};

  // The first to go: a stalled reply, then a queued request, then the client that holds most,
  // then the oldest.
  std::optional<size_t> best;
  bool soon = false;
  auto first = [](Doing d) { return d == Doing::Stalled ? 2 : d == Doing::Queued ? 1 : 0; };
  auto rank = [&](size_t i) {
    const Held& c = open[i];
    return std::tuple(first(c.doing), h.OfAccount(*c.client), h.OfProcess(*c.client));
  };
  for (size_t i = 0; i < open.size(); ++i) {
    const Held& c = open[i];
    if (c.doing == Doing::Handling || !mayGiveWay(*c.client, newcomer, h, accountFull)) continue;
    if (c.doing == Doing::Writing) {
      soon = true;
    } else if (!best || rank(i) > rank(*best)) {
      best = i;
    }
  }
  if (!best) return {false, std::nullopt, soon};
  return {true, best};
}

}  // namespace windows::svc
