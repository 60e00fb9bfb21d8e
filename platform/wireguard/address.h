#pragma once

// The device speaks of addresses in the shared numeric types; these names say what each
// one is for here.

#include <string_view>

#include "base/address.h"
#include "base/error.h"

namespace platform::wireguard {

using Address = base::Address;
// An address and a UDP port: where datagrams go and come from.
using Endpoint = base::AddrPort;
// An address range as in allowed IPs: "10.0.0.0/8", "::/0".
using Prefix = base::Prefix;

// Numeric address and port only; a host name is refused.
base::Result<Endpoint> ParseEndpoint(std::string_view text);

}  // namespace platform::wireguard
