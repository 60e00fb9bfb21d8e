#include "windows/svc/pipe_turns.h"

#include <algorithm>

namespace windows::svc {
namespace {

template <typename Key, typename Held>
Held heldBy(const std::map<Key, Held>& m, const Key& key) {
  auto at = m.find(key);
  return at == m.end() ? Held{} : at->second;
}

template <typename Key, typename Held>
void add(std::map<Key, Held>& m, const Key& key, bool slow) {
  Held& h = m[key];
  ++h.all;
  h.slow += slow;
}

template <typename Key, typename Held>
void drop(std::map<Key, Held>& m, const Key& key, bool slow) {
  auto at = m.find(key);
  if (at == m.end()) return;
  --at->second.all;
  if (slow) --at->second.slow;
  if (at->second.all == 0) m.erase(at);
}

}  // namespace

bool Turns::mayTake(const platform::PipeClient& c, Pace pace) const {
  Held account = heldBy(accounts_, c.account);
  Held process = heldBy(processes_, ProcessKey{c.account, c.process});
  if (account.all >= limits_.perAccount || process.all >= limits_.perProcess) return false;
  return pace == Pace::Quick || (account.slow < limits_.slowPerAccount && process.slow < limits_.slowPerProcess);
}

void Turns::take(const platform::PipeClient& c, Pace pace) {
  add(accounts_, c.account, pace == Pace::Slow);
  add(processes_, ProcessKey{c.account, c.process}, pace == Pace::Slow);
}

void Turns::giveBack(const platform::PipeClient& c, Pace pace) {
  drop(accounts_, c.account, pace == Pace::Slow);
  drop(processes_, ProcessKey{c.account, c.process}, pace == Pace::Slow);
}

bool Turns::TryTake(const platform::PipeClient& client, Pace pace) {
  if (!mayTake(client, pace)) return false;
  take(client, pace);
  return true;
}

Turns::Ticket Turns::Queue(const platform::PipeClient& client, Pace pace) {
  Ticket t = next_++;
  queue_.push_back({t, client, pace});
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
  Pace pace = at->pace;
  queue_.erase(at);
  if (!granted) return {};
  return Give(client, pace);
}

std::vector<Turns::Ticket> Turns::Give(const platform::PipeClient& client, Pace pace) {
  giveBack(client, pace);
  std::vector<Ticket> given;
  auto handled = [&](const Queued& q) {
    return heldBy(processes_, ProcessKey{q.client.account, q.client.process}).all;
  };
  for (;;) {
    auto best = queue_.end();
    for (auto q = queue_.begin(); q != queue_.end(); ++q) {
      if (q->granted || !mayTake(q->client, q->pace)) continue;
      if (best == queue_.end() || handled(*q) < handled(*best)) best = q;
    }
    if (best == queue_.end()) return given;
    take(best->client, best->pace);
    best->granted = true;
    given.push_back(best->ticket);
  }
}

}  // namespace windows::svc
