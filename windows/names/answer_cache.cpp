// Put reads the answer's records once, noting where each TTL sits; Get copies the kept bytes
// and writes the asker's ID, the asker's spelling of the name and the lowered TTLs into them.

#include "windows/names/answer_cache.h"

#include <algorithm>

#include "windows/names/message.h"

namespace windows::names {

namespace {

uint16_t u16At(std::span<const uint8_t> m, size_t at) { return static_cast<uint16_t>(m[at] << 8 | m[at + 1]); }

uint32_t u32At(std::span<const uint8_t> m, size_t at) {
  return static_cast<uint32_t>(m[at]) << 24 | static_cast<uint32_t>(m[at + 1]) << 16 |
         static_cast<uint32_t>(m[at + 2]) << 8 | m[at + 3];
}

uint8_t lower(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c; }

// The transport, the servers and the query without its ID, the question's name in lower
// case; empty when the query is not one that is kept. The servers' text ends at a zero byte,
// which no server's name holds, so no two pairs of servers and query give the same key.
std::string keyOf(std::span<const uint8_t> query, bool tcp, std::string_view servers) {
  size_t end = QuestionEnd(query);
  if (end == 0) return {};
  std::string key(1, tcp ? 't' : 'u');
  key.append(servers);
  key.push_back('\0');
  size_t at = key.size();
  key.append(query.begin() + 2, query.end());
  for (size_t i = HeaderSize; i + 4 < end; i++) key[at + i - 2] = static_cast<char>(lower(query[i]));
  return key;
}

// Everything an entry holds: its buffers, the entry itself, its node in the order and its slot
// in the index.
size_t costOf(const std::string& key, const std::vector<uint8_t>& answer, const std::vector<uint32_t>& ttlAt,
              const std::vector<uint32_t>& ttls, size_t entry) {
  constexpr size_t listNode = 2 * sizeof(void*);
  constexpr size_t indexSlot = sizeof(std::string_view) + 3 * sizeof(void*);
  return entry + listNode + indexSlot + key.capacity() + answer.capacity() +
         (ttlAt.capacity() + ttls.capacity()) * sizeof(uint32_t);
}

}  // namespace

AnswerCache::AnswerCache(std::shared_ptr<const base::Clock> clock, size_t maxAnswers, size_t maxBytes)
    : clock_(std::move(clock)), maxAnswers_(maxAnswers), maxBytes_(maxBytes) {}

void AnswerCache::Put(std::span<const uint8_t> query, bool tcp, std::string_view servers,
                      std::span<const uint8_t> answer) {
  std::string key = keyOf(query, tcp, servers);
  size_t end = QuestionEnd(answer);
  if (key.empty() || end == 0 || end != QuestionEnd(query)) return;
  uint16_t flags = FlagsOf(answer);
  if ((flags & FlagQR) == 0 || (flags & FlagTC) || (flags & RcodeMask) != RcodeNoError || u16At(answer, 6) == 0) return;
  for (size_t i = HeaderSize; i < end; i++) {
    bool same = i + 4 < end ? lower(answer[i]) == lower(query[i]) : answer[i] == query[i];
    if (!same) return;
  }

  Entry e{key, {answer.begin(), answer.end()}, {}, {}, base::Time(), MaxLifetime, 0};
  size_t records = size_t{u16At(answer, 6)} + u16At(answer, 8) + u16At(answer, 10);
  size_t at = end;
  for (size_t r = 0; r < records; r++) {
    auto owner = ReadName(answer, at);
    if (!owner) return;
    at = *owner;
    if (at + 10 > answer.size()) return;
    uint16_t type = u16At(answer, at);
    uint32_t ttl = u32At(answer, at + 4);
    size_t next = at + 10 + u16At(answer, at + 8);
    if (next > answer.size()) return;
    // An OPT record's TTL field holds flags, not a lifetime.
    if (type != TypeOPT) {
      if (ttl == 0 || ttl > 0x7fffffff) return;
      e.ttlAt.push_back(static_cast<uint32_t>(at + 4));
      e.ttls.push_back(ttl);
      e.lifetime = std::min<base::Duration>(e.lifetime, base::seconds(ttl));
    }
    at = next;
  }
  if (e.ttlAt.empty()) return;
  e.key.shrink_to_fit();
  e.ttlAt.shrink_to_fit();
  e.ttls.shrink_to_fit();
  e.cost = costOf(e.key, e.answer, e.ttlAt, e.ttls, sizeof(Entry));
  size_t cost = e.cost;
  if (cost > maxBytes_ || maxAnswers_ == 0) return;

  std::lock_guard lk(mu_);
  e.kept = clock_->Now();
  if (auto old = index_.find(key); old != index_.end()) drop(old->second);
  order_.push_front(std::move(e));
  index_.emplace(order_.front().key, order_.begin());
  bytes_ += cost;
  while (order_.size() > maxAnswers_ || bytes_ > maxBytes_) drop(std::prev(order_.end()));
}

bool AnswerCache::Get(std::span<const uint8_t> query, bool tcp, std::string_view servers, std::vector<uint8_t>& out) {
  std::string key = keyOf(query, tcp, servers);
  if (key.empty()) return false;
  std::lock_guard lk(mu_);
  auto found = index_.find(key);
  if (found == index_.end()) return false;
  Order::iterator it = found->second;
  base::Duration kept = clock_->Now() - it->kept;
  if (kept < base::Duration::zero() || kept >= it->lifetime) {
    drop(it);
    return false;
  }
  order_.splice(order_.begin(), order_, it);
  out.assign(it->answer.begin(), it->answer.end());
  out[0] = query[0];
  out[1] = query[1];
  std::copy(query.begin() + HeaderSize, query.begin() + static_cast<ptrdiff_t>(QuestionEnd(query)) - 4,
            out.begin() + HeaderSize);
  auto gone = static_cast<uint32_t>(std::chrono::duration_cast<base::seconds>(kept).count());
  for (size_t i = 0; i < it->ttlAt.size(); i++) {
    uint32_t ttl = it->ttls[i] - gone;
    uint32_t at = it->ttlAt[i];
    out[at] = static_cast<uint8_t>(ttl >> 24);
    out[at + 1] = static_cast<uint8_t>(ttl >> 16);
    out[at + 2] = static_cast<uint8_t>(ttl >> 8);
    out[at + 3] = static_cast<uint8_t>(ttl);
  }
  return true;
}

void AnswerCache::Flush() {
  std::lock_guard lk(mu_);
  index_.clear();
  order_.clear();
  bytes_ = 0;
}

size_t AnswerCache::Size() const {
  std::lock_guard lk(mu_);
  return order_.size();
}

size_t AnswerCache::Bytes() const {
  std::lock_guard lk(mu_);
  return bytes_;
}

void AnswerCache::drop(Order::iterator it) {
  bytes_ -= it->cost;
  index_.erase(std::string_view(it->key));
  order_.erase(it);
}

}  // namespace windows::names
