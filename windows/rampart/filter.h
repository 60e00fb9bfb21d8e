#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/address.h"

namespace windows::rampart {

// An IP address range ("10.0.0.0/8", "fe80::/10"), and its reader: an address with an optional
// length, without one a single host; nothing but numeric text, no names, no zones.
using Prefix = base::Prefix;
using base::ParsePrefix;

// IP protocol numbers a filter names.
inline constexpr uint8_t kTcp = 6;
inline constexpr uint8_t kUdp = 17;
inline constexpr uint8_t kIcmpV6 = 58;

// One planned firewall filter, laid by the firewall layer and named by its key.
struct Filter {
  std::string Key;               // unique within the plan
  bool Kill = false;             // part of the kill-switch set
  bool Hold = false;             // part of the standing set
  bool Permit = false;           // permits when true, blocks when false
  int Weight = 0;                // priority within its set, higher first
  std::string App;               // application path, "system", or empty for any program
  bool Loopback = false;         // loopback traffic only
  uint8_t Proto = 0;             // IP protocol, 0 for any
  uint16_t RemotePort = 0;       // 0 for any
  std::optional<Prefix> Remote;  // unset for any
  bool Tunnel = false;           // traffic on the tunnel's interface only
  std::optional<Prefix> Local;   // unset for any
  std::string Note;              // why a block stops a connection: rule, sea, hold or kill; empty for permits

  bool operator==(const Filter&) const = default;
};

// Every key the standing set can hold, so that all of it can be removed when the network is
// opened again.
std::vector<std::string> HoldKeys();

}  // namespace windows::rampart
