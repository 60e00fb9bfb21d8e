#include "platform/wireguard/allowed_ips.h"

#include <algorithm>

namespace platform::wireguard {

void AllowedIps::Insert(const Prefix& given, uint64_t peer) {
  // Host bits are cleared so that equal ranges compare equal.
  Prefix prefix = given.Masked();
  for (auto& e : entries_) {
    if (e.prefix == prefix) {
      e.peer = peer;
      return;
    }
  }
  entries_.push_back({prefix, peer});
}

void AllowedIps::RemovePeer(uint64_t peer) {
  std::erase_if(entries_, [&](const Entry& e) { return e.peer == peer; });
}

std::optional<uint64_t> AllowedIps::Lookup(const Address& address) const {
  const Entry* best = nullptr;
  for (const auto& e : entries_) {
    if (e.prefix.Contains(address) && (!best || e.prefix.bits > best->prefix.bits)) best = &e;
  }
  if (!best) return std::nullopt;
  return best->peer;
}

std::vector<Prefix> AllowedIps::Of(uint64_t peer) const {
  std::vector<Prefix> out;
  for (const auto& e : entries_) {
    if (e.peer == peer) out.push_back(e.prefix);
  }
  return out;
}

}  // namespace platform::wireguard
