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
bool TcpClients::closeFirst(Pick pick, Doing last) {
  auto first = open_.end();
  for (auto it = open_.begin(); it != open_.end(); ++it) {
    const Entry& e = it->second;
    if (!pick(e) || e.doing > last) continue;
    if (first == open_.end() || std::pair(e.doing, e.since) < std::pair(first->second.doing, first->second.since)) {
      first = it;
    }
  }
  if (first == open_.end()) return false;
  first->second.closed.RequestStop();
  first->second.conn->Close();
  open_.erase(first);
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

bool TcpClients::local(const base::Address& address) const { return owners_ && isLoopback(address); }

bool TcpClients::unknownOf(const base::Address& address) const {
  return std::any_of(open_.begin(), open_.end(), [&](const auto& kv) {
    return kv.second.from.address == address && kv.second.from.process == 0 && !kv.second.looked;
  });
}

bool TcpClients::asking(const base::Address& address) const {
  return std::any_of(open_.begin(), open_.end(), [&](const auto& kv) {
    return kv.second.from.address == address && kv.second.doing == Doing::Busy;
  });
}

void TcpClients::tellApart(const base::Address& address) {
  std::vector<platform::TcpEnds> ends;
  std::vector<Entry*> unknown;
  std::vector<uint32_t> known;  // most often the newcomers are of them again
  for (auto& [key, e] : open_) {
    if (e.from.process != 0) {
      if (std::find(known.begin(), known.end(), e.from.process) == known.end()) known.push_back(e.from.process);
      continue;
    }
    if (e.from.address != address || e.looked) continue;
    ends.push_back({e.conn->LocalAddr(), e.conn->RemoteAddr()});
    unknown.push_back(&e);
  }
  if (ends.empty()) return;
  std::vector<uint32_t> pids = owners_(ends, known);
  std::vector<TcpClient> told;
  for (size_t i = 0; i < unknown.size(); i++) {
    unknown[i]->looked = true;
    if (pids.size() != ends.size()) continue;
    unknown[i]->from.process = pids[i];
    if (std::find(told.begin(), told.end(), unknown[i]->from) == told.end()) told.push_back(unknown[i]->from);
  }
  // A program past its share only ever pushes itself out.
  for (const TcpClient& c : told) {
    auto same = [&](const Entry& e) { return e.from == c; };
    while (count(same) > perClient_ && closeFirst(same, Doing::Fresh)) {
    }
  }
}

size_t TcpClients::count(const std::function<bool(const Entry&)>& pick) const {
  return static_cast<size_t>(
      std::count_if(open_.begin(), open_.end(), [&](const auto& kv) { return pick(kv.second); }));
}

bool TcpClients::Admit(const std::shared_ptr<platform::TcpConn>& conn, base::StopSource closed) {
  std::lock_guard lk(mu_);
  if (closed_) return false;
  TcpClient from{conn->RemoteAddr().address, 0};
  auto sameAddress = [&](const Entry& e) { return e.from.address == from.address; };
  // An idle connection costs its program nothing to lose, so at the share one of the address
  // goes whoever holds it; only when none is idle does it matter whose they are. An address
  // that is the client pushes out its own at once; the programs on loopback are told apart
  // below, a batch of newcomers at a time.
  if (count(sameAddress) >= perClient_ && !closeFirst(sameAddress, Doing::Idle)) {
    if (!local(from.address)) {
      (void)closeFirst([&](const Entry& e) { return e.from == from; }, Doing::Fresh);
    } else if (!asking(from.address)) {
      // Nobody there has asked anything yet: the oldest silent one, which had the longest time.
      (void)closeFirst(sameAddress, Doing::Fresh);
    }
  }
  open_[conn.get()] = Entry{conn, from, Doing::Fresh, ++order_, false, std::move(closed)};
  auto unknown = [&](const Entry& e) { return sameAddress(e) && e.from.process == 0 && !e.looked; };
  if (local(from.address) && count(sameAddress) > perClient_ && count(unknown) >= TellApartAfter) {
    tellApart(from.address);
  }
  while (open_.size() > total_) {
    TcpClient most = largest();
    auto ofMost = [&](const Entry& e) { return e.from.address == most.address; };
    if (most.process == 0 && local(most.address) && count(ofMost) > perClient_ && unknownOf(most.address) &&
        asking(most.address)) {
      tellApart(most.address);
      continue;
    }
    auto mine = [&](const Entry& e) { return e.from == most; };
    if (count(mine) < 2) {
      open_.erase(conn.get());
      return false;
    }
    (void)closeFirst(mine, Doing::Fresh);
  }
  return true;
}

void TcpClients::Busy(const platform::Conn& conn) {
  std::lock_guard lk(mu_);
  if (auto it = open_.find(&conn); it != open_.end()) {
    it->second.doing = Doing::Busy;
    it->second.since = ++order_;
  }
}

void TcpClients::Idle(const platform::Conn& conn) {
  std::lock_guard lk(mu_);
  if (auto it = open_.find(&conn); it != open_.end()) {
    it->second.doing = Doing::Idle;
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
  for (auto& [key, e] : open_) {
    e.closed.RequestStop();
    e.conn->Close();
  }
  open_.clear();
}

}  // namespace windows::names
