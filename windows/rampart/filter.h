#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace windows::rampart {

// An IP address range: an IPv4 range keeps its four bytes first; `bits` is the prefix length.
struct Prefix {
  std::array<uint8_t, 16> bytes{};
  bool v6 = false;
  int bits = 0;

  // "10.0.0.0/8", "fe80::/10": dotted IPv4, or IPv6 in its shortest lower-case form.
  std::string ToString() const;
  bool operator==(const Prefix&) const = default;
};

// An address with an optional length ("192.168.0.0/16", "fe80::/10", "10.8.0.2"); without one it
// is a single host (/32 or /128). Nothing but numeric text is taken: no names, no zones.
std::optional<Prefix> ParsePrefix(std::string_view text);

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
