#include "windows/rampart/plan_env.h"

namespace windows::rampart {

const std::array<Prefix, 8>& LocalNets() {
  static const std::array<Prefix, 8> nets = {
      *ParsePrefix("10.0.0.0/8"),     *ParsePrefix("172.16.0.0/12"),      *ParsePrefix("192.168.0.0/16"),
      *ParsePrefix("169.254.0.0/16"), *ParsePrefix("fe80::/10"),          *ParsePrefix("fc00::/7"),
      *ParsePrefix("224.0.0.0/24"),   *ParsePrefix("239.255.255.250/32"),
  };
  return nets;
}

}  // namespace windows::rampart
