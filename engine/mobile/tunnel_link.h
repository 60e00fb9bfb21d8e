#pragma once

// The link for a request through a short-lived tunnel: every connection goes through the
// tunnel's dial function to the admin service, whatever address the request names.

#include <string>
#include <vector>

#include "base/time.h"
#include "engine/mobile/link.h"
#include "platform/address.h"
#include "platform/stream.h"

namespace engine::mobile {

// The admin service inside the tunnel: the first name server on port 8443 when it reads as
// an address, else 10.8.0.1 port 8443.
platform::AddrPort ServiceAddress(const std::vector<std::string>& nameServers);

// A link with the given time limit whose client opens every connection with tunnelDial to
// the service address; plain HTTP to that address, no kind.
Link ServiceLink(platform::Dial tunnelDial, const platform::AddrPort& service, base::Duration timeLimit,
                 const base::Clock& clock);

// The same for the service that the name servers locate (ServiceAddress).
Link TunnelLink(platform::Dial tunnelDial, const std::vector<std::string>& nameServers, base::Duration timeLimit,
                const base::Clock& clock);

}  // namespace engine::mobile
