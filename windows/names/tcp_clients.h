#pragma once

// The open TCP connections of one run of the answerer, and who makes room when there are too
// many. A connection is idle while it waits for its next question and busy while its answer is
// made (which may take seconds when the upstream servers are slow). One client may hold only so
// many, and all together only so many, and a newcomer is always let in:
// - at its own client's share, the oldest idle connection of its address goes, else the longest
//   busy one of its own: a client that fills its share only ever pushes itself out;
// - at the whole bound, the oldest idle connection of anyone goes, else the longest busy one of
//   the client holding the most, so one client's slow questions never shut the others out.
// A client is an address, and on loopback, where every local program shares the address, also
// the program's process: looked up (in the system's table of connections) only once an address
// reaches a client's share with every connection busy, for the newcomer and those of its
// address not yet known. Below that, and for idle connections, the address alone counts: an
// idle connection costs its program nothing to lose.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include <functional>
#include <span>
#include <vector>

#include "base/address.h"
#include "platform/net.h"
#include "platform/socket_owner.h"

namespace windows::names {

// Who is at the other end of a connection: its address, and its process where known (0 when
// not).
struct TcpClient {
  base::Address address;
  uint32_t process = 0;
  bool operator==(const TcpClient&) const = default;
};

class TcpClients {
 public:
  // The processes at the far end of connections, 0 where unknown (platform::LocalPeerProcesses).
  // `likely` names processes to look at first.
  using Owners =
      std::function<std::vector<uint32_t>(std::span<const platform::TcpEnds> ends, std::span<const uint32_t> likely)>;

  // Without `owners` a client is its address alone.
  TcpClients(size_t total, size_t perClient, Owners owners = {})
      : total_(total), perClient_(perClient), owners_(std::move(owners)) {}

  // Takes a new connection in, idle, closing another to make room when a bound is reached.
  // False only after CloseAll: the caller closes the connection.
  bool Admit(const std::shared_ptr<platform::TcpConn>& conn);
  // The connection has read a whole question, or has written its answer and waits again.
  void Busy(const platform::Conn& conn);
  void Idle(const platform::Conn& conn);
  // The connection has ended; nothing when it was closed to make room.
  void Remove(const platform::Conn& conn);
  // Closes every connection and refuses all later ones.
  void CloseAll();

 private:
  struct Entry {
    std::shared_ptr<platform::TcpConn> conn;
    TcpClient from;
    bool busy = false;
    uint64_t since = 0;  // order of becoming idle or busy; smaller is older
  };
  using Entries = std::map<const platform::Conn*, Entry>;

  // Closes the oldest idle connection among those `pick` selects, else the longest busy one;
  // false when `pick` selects none.
  template <typename Pick>
  bool closeOldest(Pick pick, bool busyToo);
  // The client holding the most connections.
  TcpClient largest() const;
  // The newcomer's client with its process; also tells the processes of its address's
  // connections not yet known.
  TcpClient clientOf(const platform::TcpConn& conn);
  size_t count(const std::function<bool(const Entry&)>& pick) const;

  const size_t total_, perClient_;
  const Owners owners_;
  std::mutex mu_;
  Entries open_;
  uint64_t order_ = 0;
  bool closed_ = false;
};

}  // namespace windows::names
