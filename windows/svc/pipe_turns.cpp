#include "windows/svc/pipe_turns.h"

#include <algorithm>

namespace windows::svc {
namespace {

size_t heldBy(const std::map<std::string, size_t>& m, const std::string& key) {
  auto at = m.find(key);
  return at == m.end() ? 0 : at->second;
}

size_t heldBy(const std::map<std::pair<std::string, uint32_t>, size_t>& m, const platform::PipeClient& c) {
  auto at = m.find({c.account, c.process});
  return at == m.end() ? 0 : at->second;
}

void drop(auto& m, const auto& key) {
  auto at = m.find(key);
  if (at != m.end() && --at->second == 0) m.erase(at);
}

}  // namespace

bool Turns::mayTake(const platform::PipeClient& c) const {
  return heldBy(accounts_, c.account) < limits_.perAccount && heldBy(processes_, c) < limits_.perProcess;
}

void Turns::take(const platform::PipeClient& c) {
  ++accounts_[c.account];
  ++processes_[{c.account, c.process}];
}

void Turns::giveBack(const platform::PipeClient& c) {
  drop(accounts_, c.account);
  drop(processes_, std::pair{c.account, c.process});
}

bool Turns::TryTake(const platform::PipeClient& client) {
  if (!mayTake(client)) return false;
  take(client);
  return true;
}

Turns::Ticket Turns::Queue(const platform::PipeClient& client) {
  Ticket t = next_++;
  queue_.push_back({t, client});
  return t;
}

bool Turns::Claim(Ticket ticket) {
  auto at = std::find_if(queue_.begin(), queue_.end(), [&](const Queued& q) { return q.ticket == ticket; });
  if (at == queue_.end() || !at->granted) return false;
  queue_.erase(at);
  return true;
}

std::vector<Turns::Ticket> Turns::Forget(Ticket ticket) {
  auto at = std::find_if(queue_.begin(), queue_.end(), [&](const Queued& q) { return q.ticket == ticket; });
  if (at == queue_.end()) return {};
  bool granted = at->granted;
  platform::PipeClient client = std::move(at->client);
  queue_.erase(at);
  if (!granted) return {};
  return Give(client);
}

std::vector<Turns::Ticket> Turns::Give(const platform::PipeClient& client) {
  giveBack(client);
  std::vector<Ticket> given;
  for (;;) {
    auto best = queue_.end();
    for (auto q = queue_.begin(); q != queue_.end(); ++q) {
      if (q->granted || !mayTake(q->client)) continue;
      if (best == queue_.end() || heldBy(processes_, q->client) < heldBy(processes_, best->client)) best = q;
    }
    if (best == queue_.end()) return given;
    take(best->client);
    best->granted = true;
    given.push_back(best->ticket);
  }
}

}  // namespace windows::svc
