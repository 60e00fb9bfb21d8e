#pragma once

// The PC's network adapters with the name servers Windows uses on each. The list is read into
// a buffer the caller sizes; when it does not fit, the backend says how much it needs.

#include <cstdint>
#include <string>
#include <vector>

#include "base/address.h"
#include "base/error.h"

namespace platform {

struct AdapterInfo {
  std::string name;
  bool up = false;
  bool loopback = false;                   // a software loopback adapter
  std::vector<base::Address> nameServers;  // in the order Windows tries them
};

struct AdapterList {
  bool fits = true;  // false: nothing was read, and `needed` bytes are asked for
  uint32_t needed = 0;
  std::vector<AdapterInfo> adapters;
};

class Adapters {
 public:
  virtual ~Adapters() = default;
  // Every adapter of both address families, without anycast and multicast addresses.
  virtual base::Result<AdapterList> List(uint32_t bufferSize) const = 0;
};

}  // namespace platform
