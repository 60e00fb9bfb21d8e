#pragma once

// Which process holds the far end of a TCP connection made within this machine: the system's
// table of TCP connections shows, for each connection, its two ends and (to a service with the
// right to see it) the process that owns it. A local server uses it to tell apart the
// programs that all reach it from the same loopback address.

#include <cstdint>
#include <span>
#include <vector>

#include "base/address.h"

namespace platform {

// One TCP connection as this side sees it.
struct TcpEnds {
  base::AddrPort ours;
  base::AddrPort theirs;
};

// For each connection, the id of the process that owns its far end; 0 where the table shows
// none (a peer on another machine, a connection or process gone meanwhile, no right to see
// it). One look at the table serves all the connections asked about. `likely` names processes
// to look at first, where the system has to search its processes for the owner.
std::vector<uint32_t> LocalPeerProcesses(std::span<const TcpEnds> connections, std::span<const uint32_t> likely = {});

}  // namespace platform
