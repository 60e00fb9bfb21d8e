#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/wireguard/address.h"

namespace platform::wireguard {

// Which peer each address range belongs to. A range has one owner: giving it to a second peer
// takes it from the first. Lookups pick the longest matching range.
class AllowedIps {
 public:
  void Insert(const Prefix& prefix, uint64_t peer);
  void RemovePeer(uint64_t peer);
  std::optional<uint64_t> Lookup(const Address& address) const;
  // The ranges of one peer, in the order they were given.
  std::vector<Prefix> Of(uint64_t peer) const;

 private:
  struct Entry {
    Prefix prefix;
    uint64_t peer;
  };
  std::vector<Entry> entries_;
};

}  // namespace platform::wireguard
