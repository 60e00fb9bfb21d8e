#include "platform/netstack/flight.h"

#include <algorithm>

namespace platform::netstack {

void Flight::Start(uint32_t seq) {
  *this = Flight{};
  unaSeq_ = seq;
}

void Flight::Sent(uint32_t len, base::Time now) {
  Record r;
  r.from = nextPos_;
  r.len = len;
  r.sentAt = now;
  r.sendingNumber = ++sendings_;
  nextPos_ += len;
  records_.push_back(r);
  enterNetwork(records_.back());
}

Flight::Record* Flight::find(uint64_t pos) {
  auto it =
      std::partition_point(records_.begin(), records_.end(), [&](const Record& r) { return r.from + r.len <= pos; });
  return it == records_.end() || it->from > pos ? nullptr : &*it;
}

void Flight::leaveNetwork(Record& r) {
  if (!r.inNetwork) return;
  sendingOrder_.erase(r.sending);
  r.inNetwork = false;
  inNetwork_ -= r.len;
}

void Flight::enterNetwork(Record& r) {
  r.sending = sendingOrder_.insert(sendingOrder_.end(), r.from);
  r.inNetwork = true;
  inNetwork_ += r.len;
}

void Flight::Resent(uint32_t seq, base::Time now) {
  Record* r = find(PosOf(seq));
  if (r == nullptr || r->sacked) return;
  leaveNetwork(*r);
  if (r->lost) lost_.erase(r->from);
  r->lost = false;
  r->resent = true;
  r->sentAt = now;
  r->sendingNumber = ++sendings_;
  enterNetwork(*r);
}

void Flight::Advance(uint32_t ack, const Delivered& delivered) {
  uint64_t to = PosOf(ack);
  while (!records_.empty() && records_.front().from < to) {
    Record& r = records_.front();
    if (r.from + r.len > to) {
      // The peer took only the front of the segment: the rest stays, shorter.
      uint32_t cut = uint32_t(to - r.from);
      if (r.inNetwork) {
        *r.sending = to;
        inNetwork_ -= cut;
      }
      if (r.lost) {
        lost_.erase(r.from);
        lost_.insert(to);
      }
      r.from = to;
      r.len -= cut;
      break;
    }
    if (!r.sacked) delivered(r);
    if (r.sacked) --sackedCount_;
    if (r.lost) lost_.erase(r.from);
    leaveNetwork(r);
    records_.pop_front();
  }
  unaSeq_ = ack;
  unaPos_ = to;
}

int Flight::Sack(const SackBlock& block, const Delivered& delivered) {
  uint64_t left = PosOf(block.left), right = left + uint32_t(block.right - block.left);
  auto it = std::partition_point(records_.begin(), records_.end(), [&](const Record& r) { return r.from < left; });
  int fresh = 0;
  for (; it != records_.end() && it->from + it->len <= right; ++it) {
    if (it->sacked) continue;
    it->sacked = true;
    ++sackedCount_;
    if (it->lost) lost_.erase(it->from);
    it->lost = false;
    leaveNetwork(*it);
    delivered(*it);
    ++fresh;
  }
  return fresh;
}

void Flight::MarkLost(uint64_t from) {
  Record* rec = find(from);
  if (rec == nullptr || rec->sacked || rec->lost) return;
  leaveNetwork(*rec);
  rec->lost = true;
  lost_.insert(rec->from);
}

void Flight::MarkAllLost(bool forgetSacks) {
  for (auto& r : records_) {
    if (r.sacked && forgetSacks) {
      r.sacked = false;
      --sackedCount_;
    }
    if (r.sacked || r.lost) continue;
    leaveNetwork(r);
    r.lost = true;
    lost_.insert(r.from);
  }
}

const Flight::Record* Flight::FirstLost() const {
  if (lost_.empty()) return nullptr;
  uint64_t pos = *lost_.begin();
  auto it = std::partition_point(records_.begin(), records_.end(), [&](const Record& r) { return r.from < pos; });
  return it == records_.end() ? nullptr : &*it;
}

void Flight::ForOldestSent(const std::function<bool(const Record&)>& visit) const {
  for (uint64_t pos : sendingOrder_) {
    auto it = std::partition_point(records_.begin(), records_.end(), [&](const Record& r) { return r.from < pos; });
    if (it == records_.end() || !visit(*it)) return;
  }
}

}  // namespace platform::netstack
