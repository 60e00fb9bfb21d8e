#pragma once

// What the stand-in PC tool prints about the filtering engine and the tunnel adapters, and how
// it reads a connection to classify. The verbs themselves are thin wrappers around these.

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/model/filtering.h"
#include "platform/model/network_state.h"

namespace platform::model {

// One line per rule, heaviest sublayer first and in each the heaviest rule first:
//   <sublayer> <weight> <block|permit> <name> <connect-v4|connect-v6> [conditions] #<number>
//   [persistent|boot-time]
// and, while the PC starts, a last line saying that only the boot-time rules are in force.
std::string FiltersListing(const EngineRecord& e);

// A connection from the tool's arguments: an application identifier, a remote address, a
// protocol (tcp, udp, icmpv6 or a number), a remote port and optionally a local interface
// number (decimal or 0x hexadecimal). With an interface, the local address is that adapter's
// first address of the remote's family.
base::Result<Connection> ParseConnection(std::string_view app, std::string_view remote, std::string_view protocol,
                                         std::string_view port, std::string_view interface,
                                         const NetworkRecord& adapters);

// "block <rule name>", "permit <rule name>", or "permit" when no rule matched.
std::string VerdictLine(const Verdict& v);

// One block per adapter: its number, name, state, keys, peers, addresses, routes and settings.
std::string AdaptersListing(const NetworkRecord& n);

}  // namespace platform::model
