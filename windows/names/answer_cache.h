#pragma once

// Upstream answers kept for as long as their records live, so a name asked again is answered
// without a round trip. An answer is kept under its question (the name without regard to case,
// the type and the class) together with everything else in the query that can change what a
// server answers: the flags, the other sections (an EDNS record) and the transport. Only whole
// successful answers are kept: response code 0, not truncated, at least one answer record, and
// every record's TTL above zero. An answer is kept for the servers that were asked, so a change
// of upstream (the VPN coming up, other servers on the adapters) never hands out what another
// server said. A kept answer is handed out with the asker's ID and the
// question spelt as the asker spelt it, and every TTL lowered by the whole seconds it was kept;
// it is dropped once the shortest TTL has run out, or after an hour at most. The cache holds at
// most so many answers and so many bytes (everything an entry holds: the answer, its key, the
// places and values of its TTLs, and the bookkeeping around them), dropping the least recently
// used first; Flush drops everything. Time comes from the clock alone; a clock set back drops what it meets.
//
// Safe from any thread.

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/time.h"

namespace windows::names {

class AnswerCache {
 public:
  static constexpr size_t MaxAnswers = 10000;
  static constexpr size_t MaxBytes = 8 << 20;
  static constexpr base::Duration MaxLifetime = base::hours(1);

  explicit AnswerCache(std::shared_ptr<const base::Clock> clock, size_t maxAnswers = MaxAnswers,
                       size_t maxBytes = MaxBytes);

  // The kept answer to the query, made ready for it, into `out`; false when none is kept.
  // `tcp` tells the transport the query came on, `servers` the upstream servers it would be
  // asked of (any text that names them, the same for the same servers).
  bool Get(std::span<const uint8_t> query, bool tcp, std::string_view servers, std::vector<uint8_t>& out);
  // Keeps the answer of one of `servers` to the query when it may be kept.
  void Put(std::span<const uint8_t> query, bool tcp, std::string_view servers, std::span<const uint8_t> answer);
  void Flush();
  size_t Size() const;
  // The bytes counted against the bound.
  size_t Bytes() const;

 private:
  struct Entry {
    std::string key;
    std::vector<uint8_t> answer;
    std::vector<uint32_t> ttlAt;  // offsets of the TTLs to lower
    std::vector<uint32_t> ttls;   // their values as received
    base::Time kept;
    base::Duration lifetime;
    size_t cost = 0;  // what it holds, counted once when kept
  };
  using Order = std::list<Entry>;  // most recently used first

  void drop(Order::iterator it);

  std::shared_ptr<const base::Clock> clock_;
  const size_t maxAnswers_, maxBytes_;
  mutable std::mutex mu_;
  Order order_;
  std::unordered_map<std::string_view, Order::iterator> index_;  // views of the entries' keys
  size_t bytes_ = 0;
};

}  // namespace windows::names
