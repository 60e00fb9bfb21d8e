// Linux tells the inode of a TCP connection's socket through its socket-diagnostics netlink
// (by both ends, at once), and a process holds the socket when one of its descriptors in
// /proc/<pid>/fd links to "socket:[inode]".

#include "platform/socket_owner.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

namespace platform {
namespace {

// Asks the kernel's socket table for the one TCP socket whose own end is `local` and whose far
// end is `remote` (an exact look-up, not a walk of the whole table as /proc/net/tcp is); its
// inode, or 0.
uint64_t inodeOf(int nl, const base::AddrPort& local, const base::AddrPort& remote) {
  if (local.address.IsV4() != remote.address.IsV4()) return 0;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 req;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST;
  ask.req.sdiag_family = local.address.IsV4() ? AF_INET : AF_INET6;
  ask.req.sdiag_protocol = IPPROTO_TCP;
  ask.req.idiag_states = ~0u;
  ask.req.id.idiag_sport = htons(local.port);
  ask.req.id.idiag_dport = htons(remote.port);
  ask.req.id.idiag_cookie[0] = ask.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  std::memcpy(ask.req.id.idiag_src, local.address.Bytes().data(), local.address.Bytes().size());
  std::memcpy(ask.req.id.idiag_dst, remote.address.Bytes().data(), remote.address.Bytes().size());
  if (::send(nl, &ask, sizeof ask, 0) != static_cast<ssize_t>(sizeof ask)) return 0;
  alignas(nlmsghdr) char buf[8192];
  ssize_t n = ::recv(nl, buf, sizeof buf, 0);
  if (n <= 0) return 0;
  auto* h = reinterpret_cast<nlmsghdr*>(buf);
  if (!NLMSG_OK(h, static_cast<unsigned>(n)) || h->nlmsg_type != SOCK_DIAG_BY_FAMILY) return 0;
  if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return 0;
  return reinterpret_cast<const inet_diag_msg*>(NLMSG_DATA(h))->idiag_inode;
}

// The inodes of the sockets holding the far ends of the connections, each with the index of its
// connection.
std::map<uint64_t, size_t> findInodes(std::span<const TcpEnds> connections) {
  std::map<uint64_t, size_t> inodes;
  int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl < 0) return inodes;
  timeval wait{1, 0};
  ::setsockopt(nl, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  for (size_t i = 0; i < connections.size(); i++) {
    // Their end is the socket's own end.
    if (uint64_t inode = inodeOf(nl, connections[i].theirs, connections[i].ours)) inodes.emplace(inode, i);
  }
  ::close(nl);
  return inodes;
}

bool digits(const char* s) {
  if (*s == 0) return false;
  for (; *s; s++) {
    if (*s < '0' || *s > '9') return false;
  }
  return true;
}

// Looks through the process's descriptors for the sockets; false once all are found.
bool searchProcess(const std::string& pid, const std::map<uint64_t, size_t>& inodes, std::vector<uint32_t>& out,
                   size_t& left) {
  std::string fdDir = "/proc/" + pid + "/fd";
  DIR* fds = opendir(fdDir.c_str());
  if (!fds) return left > 0;
  while (dirent* f = readdir(fds)) {
    if (!digits(f->d_name)) continue;
    char link[64];
    ssize_t n = readlink((fdDir + "/" + f->d_name).c_str(), link, sizeof link - 1);
    if (n <= 8 || std::strncmp(link, "socket:[", 8) != 0) continue;
    link[n] = 0;
    auto it = inodes.find(std::strtoull(link + 8, nullptr, 10));
    if (it == inodes.end() || out[it->second] != 0) continue;
    out[it->second] = static_cast<uint32_t>(std::strtoul(pid.c_str(), nullptr, 10));
    left--;
  }
  closedir(fds);
  return left > 0;
}

}  // namespace

std::vector<uint32_t> LocalPeerProcesses(std::span<const TcpEnds> connections, std::span<const uint32_t> likely) {
  std::vector<uint32_t> out(connections.size(), 0);
  std::map<uint64_t, size_t> inodes = findInodes(connections);
  size_t left = inodes.size();
  for (uint32_t pid : likely) {
    if (left == 0) return out;
    searchProcess(std::to_string(pid), inodes, out, left);
  }
  if (left == 0) return out;
  DIR* proc = opendir("/proc");
  if (!proc) return out;
  while (dirent* p = readdir(proc)) {
    if (digits(p->d_name) && !searchProcess(p->d_name, inodes, out, left)) break;
  }
  closedir(proc);
  return out;
}

}  // namespace platform
