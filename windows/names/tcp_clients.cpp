#include "windows/names/tcp_clients.h"

#include <algorithm>
#include <vector>

namespace windows::names {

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

bool TcpClients::Admit(const std::shared_ptr<platform::Conn>& conn, const TcpClient& from) {
  std::lock_guard lk(mu_);
  if (closed_) return false;
  auto sameClient = [&](const Entry& e) { return e.from == from; };
  auto theirs = static_cast<size_t>(std::count_if(open_.begin(), open_.end(),
                                                  [&](const auto& kv) { return sameClient(kv.second); }));
  if (theirs >= perClient_) (void)closeOldest(sameClient, true);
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
