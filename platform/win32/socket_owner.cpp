// Windows lists its TCP connections with their owning processes through the IP helper's
// extended TCP table, one table per address family; ports sit in the low 16 bits of their
// field in network order. The table names each owner, so there is nothing to search.

#include "platform/socket_owner.h"

// Our way into windows.h first, then winsock2.h, and both before iphlpapi.h, as the address
// types need.
#include "base/windows_api.h"
#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>

#include <array>
#include <cstring>

namespace platform {
namespace {

uint16_t portOf(DWORD field) { return ntohs(static_cast<u_short>(field & 0xffff)); }

base::AddrPort v4(DWORD address, DWORD port) {
  std::array<uint8_t, 4> bytes;
  std::memcpy(bytes.data(), &address, 4);
  return {base::Address::V4(bytes), portOf(port)};
}

base::AddrPort v6(const UCHAR (&address)[16], DWORD port) {
  std::array<uint8_t, 16> bytes;
  std::memcpy(bytes.data(), address, 16);
  return {base::Address::V6(bytes), portOf(port)};
}

// The table of one family, asked again with the size Windows wants until it fits (a few tries,
// as connections come and go meanwhile); empty when it cannot be had.
std::vector<uint8_t> table(ULONG family) {
  std::vector<uint8_t> buf(16 * 1024);
  for (int tries = 0; tries < 4; tries++) {
    DWORD size = static_cast<DWORD>(buf.size());
    DWORD rc = GetExtendedTcpTable(buf.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    if (rc == NO_ERROR) return buf;
    if (rc != ERROR_INSUFFICIENT_BUFFER) break;
    buf.resize(size + 4096);
  }
  return {};
}

void match(std::span<const TcpEnds> connections, const base::AddrPort& local, const base::AddrPort& remote, DWORD pid,
           std::vector<uint32_t>& out) {
  for (size_t i = 0; i < connections.size(); i++) {
    // Their end is the row's local end.
    if (out[i] == 0 && connections[i].theirs == local && connections[i].ours == remote) out[i] = pid;
  }
}

}  // namespace

std::vector<uint32_t> LocalPeerProcesses(std::span<const TcpEnds> connections, std::span<const uint32_t>) {
  std::vector<uint32_t> out(connections.size(), 0);
  if (connections.empty()) return out;
  if (auto t = table(AF_INET); !t.empty()) {
    const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(t.data());
    for (DWORD i = 0; i < rows->dwNumEntries; i++) {
      const MIB_TCPROW_OWNER_PID& r = rows->table[i];
      match(connections, v4(r.dwLocalAddr, r.dwLocalPort), v4(r.dwRemoteAddr, r.dwRemotePort), r.dwOwningPid, out);
    }
  }
  if (auto t = table(AF_INET6); !t.empty()) {
    const auto* rows = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(t.data());
    for (DWORD i = 0; i < rows->dwNumEntries; i++) {
      const MIB_TCP6ROW_OWNER_PID& r = rows->table[i];
      match(connections, v6(r.ucLocalAddr, r.dwLocalPort), v6(r.ucRemoteAddr, r.dwRemotePort), r.dwOwningPid, out);
    }
  }
  return out;
}

}  // namespace platform
