#pragma once

// The VPN profile: how this PC reaches the company's WireGuard server, and the checks a
// profile passes before it is used.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/address.h"
#include "base/error.h"
#include "base/json_fields.h"

namespace engine::tunnel {

struct Config {
  std::string PrivateKey;             // base64 of 32 bytes
  base::List<std::string> Addresses;  // the device's tunnel addresses, with or without a prefix length
  base::List<std::string> DNS;        // name servers inside the tunnel
  int64_t MTU = 0;                    // 1280..1500; 0 means 1280
  std::string PublicKey;              // the server's key, base64 of 32 bytes
  std::string PresharedKey;           // base64 of 32 bytes, or empty
  std::string Endpoint;               // "address:port", numeric, IPv6 in brackets
  int64_t Keepalive = 0;              // seconds; 0 or less means none
  int64_t WebPort = 0;                // TCP port of the server's web relay; 0 means none

  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    return std::tuple{Field("privateKey", &Config::PrivateKey),
                      Field("addresses", &Config::Addresses),
                      Field("dns", &Config::DNS),
                      Field("mtu", &Config::MTU),
                      Field("serverPublicKey", &Config::PublicKey),
                      Field("presharedKey", &Config::PresharedKey),
                      Field("endpoint", &Config::Endpoint),
                      Field("keepalive", &Config::Keepalive),
                      Field("webPort", &Config::WebPort, Omit::Empty)};
  }

  // Writes the packet-size default, then checks in order: packet size, an address for the
  // device, a numeric server endpoint. Keys and the entries of Addresses and DNS are read
  // only when a tunnel is built from the profile.
  base::Result<> Check();

  // The web relay's "address:port" (the endpoint's address with WebPort), or empty when the
  // server has none or the endpoint is not numeric.
  std::string WebServer() const;
};

// Decodes a profile text and checks it. An error never quotes the text: a profile holds
// private keys, and error texts reach the screen and logs.
base::Result<Config> ParseConfig(std::string_view text);

// The 64 lower-case hex digits of a base64 key of 32 bytes (blanks around it allowed), as
// the WireGuard configuration text wants it; `name` says which key in the error.
base::Result<std::string> KeyHex(std::string_view name, std::string_view key);

// Each entry's address, a prefix length dropped (the address is not masked), in order.
base::Result<std::vector<base::Address>> Addrs(const std::vector<std::string>& entries);

}  // namespace engine::tunnel
