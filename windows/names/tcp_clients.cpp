#include "windows/names/tcp_clients.h"

#include <algorithm>

namespace windows::names {

template <typename Counts>
bool TcpClients::closeOldestIdle(Counts counts) {
  auto oldest = open_.end();
  for (auto it = open_.begin(); it != open_.end(); ++it) {
    if (it->second.busy || !counts(it->second)) continue;
    if (oldest == open_.end() || it->second.idleSince < oldest->second.idleSince) oldest = it;
  }
  if (oldest == open_.end()) return false;
  oldest->second.conn->Close();
  open_.erase(oldest);
  return true;
}

bool TcpClients::Admit(const std::shared_ptr<platform::Conn>& conn, const base::Address& from) {
  std::lock_guard lk(mu_);
  if (closed_) return false;
  auto sameClient = [&](const Entry& e) { return e.from == from; };
  size_t theirs = static_cast<size_t>(std::count_if(open_.begin(), open_.end(),
                                                    [&](const auto& kv) { return sameClient(kv.second); }));
  if (theirs >= perClient_ && !closeOldestIdle(sameClient)) return false;
  if (open_.size() >= total_ && !closeOldestIdle([](const Entry&) { return true; })) return false;
  open_[conn.get()] = Entry{conn, from, false, ++order_};
  return true;
}

void TcpClients::Busy(const platform::Conn& conn) {
  std::lock_guard lk(mu_);
  if (auto it = open_.find(&conn); it != open_.end()) it->second.busy = true;
}

void TcpClients::Idle(const platform::Conn& conn) {
  std::lock_guard lk(mu_);
  if (auto it = open_.find(&conn); it != open_.end()) {
    it->second.busy = false;
    it->second.idleSince = ++order_;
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
