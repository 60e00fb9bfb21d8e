#include "windows/names/tcp_clients.h"

#include <algorithm>
#include <vector>

namespace windows::names {

namespace {

bool isLoopback(const base::Address& a) {
  std::span<const uint8_t> b = a.Bytes();
  if (a.IsV4()) return b[0] == 127;
  for (size_t i = 0; i < 15; i++) {
    if (b[i] != 0) return false;
  }
  return b[15] == 1;
}

}  // namespace

template <typename Pick>
bool TcpClients::closeOldest(Pick pick, bool busyToo) {
  auto oldest = open_.end();
  for (auto it = open_.begin(); it != open_.end(); ++it) {
    const Entry& e = it->second;
    if (!pick(e) || (e.busy && !busyToo)) continue;
    if (oldest == open_.end()) {
      oldest = it;
      continue;
    }
    const Entry& o = oldest->second;
    // Idle before busy, then the older.
    if ((o.busy && !e.busy) || (o.busy == e.busy && e.since < o.since)) oldest = it;
  }
  if (oldest == open_.end()) return false;
  oldest->second.conn->Close();
  open_.erase(oldest);
  return true;
}

// Among clients holding as many, the one whose oldest connection is the oldest.
TcpClient TcpClients::largest() const {
  struct Count {
    TcpClient client;
    size_t held;
    uint64_t oldest;
  };
  std::vector<Count> counts;
  for (const auto& [key, e] : open_) {
    auto it = std::find_if(counts.begin(), counts.end(), [&](const Count& c) { return c.client == e.from; });
    if (it == counts.end()) {
      counts.push_back(Count{e.from, 1, e.since});
    } else {
      it->held++;
      it->oldest = std::min(it->oldest, e.since);
    }
  }
  auto most = std::max_element(counts.begin(), counts.end(), [](const Count& a, const Count& b) {
    return a.held != b.held ? a.held < b.held : a.oldest > b.oldest;
  });
  return most == counts.end() ? TcpClient{} : most->client;
}

TcpClient TcpClients::clientOf(const platform::TcpConn& conn) {
  TcpClient from{conn.RemoteAddr().address, 0};
  if (!owners_ || !isLoopback(from.address)) return from;
  std::vector<platform::TcpEnds> ends{{conn.LocalAddr(), conn.RemoteAddr()}};
  std::vector<Entry*> unknown;
  std::vector<uint32_t> known;  // most often the newcomer is one of them again
  for (auto& [key, e] : open_) {
    if (e.from.process != 0) {
      if (std::find(known.begin(), known.end(), e.from.process) == known.end()) known.push_back(e.from.process);
      continue;
    }
    if (e.from.address != from.address) continue;
    ends.push_back({e.conn->LocalAddr(), e.conn->RemoteAddr()});
    unknown.push_back(&e);
  }
  std::vector<uint32_t> pids = owners_(ends, known);
  if (pids.size() != ends.size()) return from;
  for (size_t i = 0; i < unknown.size(); i++) unknown[i]->from.process = pids[i + 1];
  from.process = pids[0];
  return from;
}

size_t TcpClients::count(const std::function<bool(const Entry&)>& pick) const {
  return static_cast<size_t>(
      std::count_if(open_.begin(), open_.end(), [&](const auto& kv) { return pick(kv.second); }));
}

bool TcpClients::Admit(const std::shared_ptr<platform::TcpConn>& conn) {
  std::lock_guard lk(mu_);
  if (closed_) return false;
  TcpClient from{conn->RemoteAddr().address, 0};
  auto sameAddress = [&](const Entry& e) { return e.from.address == from.address; };
  // An idle connection costs its program nothing to lose, so at the share one of the address
  // goes whoever holds it; only when all are busy does it matter whose they are.
  if (count(sameAddress) >= perClient_ && !closeOldest(sameAddress, false)) {
    from = clientOf(*conn);
    auto sameClient = [&](const Entry& e) { return e.from == from; };
    if (count(sameClient) >= perClient_) (void)closeOldest(sameClient, true);
  }
  if (open_.size() >= total_ && !closeOldest([](const Entry&) { return true; }, false)) {
    TcpClient most = largest();
    (void)closeOldest([&](const Entry& e) { return e.from == most; }, true);
  }
  open_[conn.get()] = Entry{conn, from, false, ++order_};
  return true;
}

void TcpClients::Busy(const platform::Conn& conn) {
  std::lock_guard lk(mu_);
  if (auto it = open_.find(&conn); it != open_.end()) {
    it->second.busy = true;
    it->second.since = ++order_;
  }
}

void TcpClients::Idle(const platform::Conn& conn) {
  std::lock_guard lk(mu_);
  if (auto it = open_.find(&conn); it != open_.end()) {
    it->second.busy = false;
    it->second.since = ++order_;
  }
}

void TcpClients::Remove(const platform::Conn& conn) {
  std::lock_guard lk(mu_);
  open_.erase(&conn);
}

void TcpClients::CloseAll() {
  std::lock_guard lk(mu_);
  closed_ = true;
  for (auto& [key, e] : open_) e.conn->Close();
  open_.clear();
}

}  // namespace windows::names
