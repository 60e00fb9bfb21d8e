#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <optional>
#include <set>

#include "base/time.h"
#include "platform/netstack/tcp_segment.h"

namespace platform::netstack {

// The sender's record of every segment sent and not yet cumulatively acknowledged, each with the
// time it was last sent and whether the peer reported holding it or it was taken for lost: what
// time-based loss detection (RACK, RFC 8985) reads. The segments cover the sequence space from the
// oldest unacknowledged byte to the next one to send without gaps. Those still taken to be in the
// network are also kept in the order they were last sent, so a loss check walks only from the
// oldest sending on and stops at the first segment not yet overdue.
// Positions are counted in 64 bits from the first byte recorded, so nothing wraps.
class Flight {
 public:
  struct Record {
    uint64_t from = 0;
    uint32_t len = 0;  // sequence space, a FIN included
    base::Time sentAt;
    uint64_t sendingNumber = 0;  // counts every sending, so order holds between equal times
    bool resent = false;         // sent more than once: an acknowledgement of it may be the first sending's
    bool sacked = false;
    bool lost = false;  // taken for lost and not sent again since
    bool inNetwork = false;
    std::list<uint64_t>::iterator sending;  // its place in the sending order, while in the network
  };
  // Told of each segment that the peer now holds for the first time, by a cumulative or a selective
  // acknowledgement.
  using Delivered = std::function<void(const Record&)>;

  // Starts the record at `seq`, the first byte to be sent.
  void Start(uint32_t seq);

  // A segment of new data (or a FIN) at the next sequence number.
  void Sent(uint32_t len, base::Time now);
  // The segment starting at `seq` went out again.
  void Resent(uint32_t seq, base::Time now);
  // Drops everything before the cumulative acknowledgement `ack`.
  void Advance(uint32_t ack, const Delivered& delivered);
  // Marks the segments wholly inside a reported block as held; returns how many were new.
  int Sack(const SackBlock& block, const Delivered& delivered);
  void MarkLost(uint64_t from);
  // Every segment not reported held is lost (after a retransmission time-out); with `forgetSacks`
  // the reports are dropped first, as a receiver may have dropped what it reported.
  void MarkAllLost(bool forgetSacks);

  bool Empty() const { return records_.empty(); }
  uint32_t SeqOf(uint64_t pos) const { return unaSeq_ + uint32_t(pos - unaPos_); }
  uint64_t PosOf(uint32_t seq) const { return unaPos_ + uint32_t(seq - unaSeq_); }
  // Bytes taken to be in the network: neither reported held nor lost, resent lost ones counted again.
  uint32_t InNetwork() const { return inNetwork_; }
  size_t SackedCount() const { return sackedCount_; }
  // The sending number of the latest sending.
  uint64_t LatestSending() const { return sendings_; }
  bool AnyLost() const { return !lost_.empty(); }
  // The first segment lost and not sent again.
  const Record* FirstLost() const;
  // The segment holding the last byte sent.
  const Record* Last() const { return records_.empty() ? nullptr : &records_.back(); }
  // Walks the segments in the network from the oldest sending on while `visit` answers true.
  void ForOldestSent(const std::function<bool(const Record&)>& visit) const;

 private:
  Record* find(uint64_t pos);
  void leaveNetwork(Record& r);
  void enterNetwork(Record& r);

  uint32_t unaSeq_ = 0;
  uint64_t unaPos_ = 0;
  uint64_t nextPos_ = 0;
  uint64_t sendings_ = 0;
  std::deque<Record> records_;
  std::list<uint64_t> sendingOrder_;
  std::set<uint64_t> lost_;
  uint32_t inNetwork_ = 0;
  size_t sackedCount_ = 0;
};

}  // namespace platform::netstack
