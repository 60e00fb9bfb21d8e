#pragma once

// The VPN profile the tunnel link's tests bring up, on the stand-in PC and on Windows alike, so
// that what the stand-in PC's model records is what the Windows backends are checked against.

#include <cstdint>
#include <string>

#include "base/encoding.h"
#include "engine/tunnel/config.h"

namespace windows::svc::link_profile {

inline std::string LinkTestKey(uint8_t fill, size_t size = 32) {
  return base::Base64Encode(std::string(size, static_cast<char>(fill)));
}

inline engine::tunnel::Config LinkTestProfile() {
  engine::tunnel::Config c;
  c.PrivateKey = LinkTestKey(1);
  c.PublicKey = LinkTestKey(2);
  c.Addresses = {"10.8.0.5", "fd00::5/64"};
  c.DNS = {"10.8.0.1", "fd00::1", "not an address"};
  c.MTU = 1380;
  c.Endpoint = "203.0.113.7:51820";
  c.Keepalive = 25;
  return c;
}

}  // namespace windows::svc::link_profile
