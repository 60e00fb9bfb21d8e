#pragma once

// What the IP configuration of an interface changes, decided before any system call: which
// addresses go and which come when the set is replaced, and the name servers as the list text
// the system takes.

#include <string>
#include <vector>

#include "base/error.h"
#include "platform/ip_config.h"

namespace platform::wgconfig {

struct AddressChanges {
  std::vector<Prefix> remove;
  std::vector<Prefix> add;
};

// Replacing the addresses `have` by `want`. The system keys an address by itself, the length
// being one of its attributes: one held at another length is removed and added again; one held
// at the wanted length is left alone, so its connections stay. A wanted address named twice is
// added once.
AddressChanges PlanAddresses(const std::vector<Prefix>& have, const std::vector<Prefix>& want);

// "10.8.0.1,10.8.0.2": the servers of one family joined by commas; fails on a server of the
// other family.
base::Result<std::string> NameServerList(IpFamily family, const std::vector<Address>& servers);

}  // namespace platform::wgconfig
