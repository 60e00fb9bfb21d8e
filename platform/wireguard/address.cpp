#include "platform/wireguard/address.h"

namespace platform::wireguard {

base::Result<Endpoint> ParseEndpoint(std::string_view text) {
  auto endpoint = base::ParseAddrPort(text);
  if (!endpoint) return base::Fail("wireguard: bad endpoint");
  return *endpoint;
}

}  // namespace platform::wireguard
