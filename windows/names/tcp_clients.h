#pragma once

// The open TCP connections of one run of the answerer, and who makes room when there are too
// many. A connection is idle while it waits for its next question and busy while its answer is
// made (which may take seconds when the upstream servers are slow). One client may hold only so
// many, and all together only so many, and a newcomer is always let in:
// - at its own client's bound, that client's oldest idle connection goes, else its longest
//   busy one: a client that fills its share only ever pushes itself out;
// - at the whole bound, the oldest idle connection of anyone goes, else the longest busy one of
//   the client holding the most, so one client's slow questions never shut the others out.
// A client is an address, and on loopback, where every local program shares the address, also
// the program's process when the caller could tell it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "base/address.h"
#include "platform/conn.h"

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
  TcpClients(size_t total, size_t perClient) : total_(total), perClient_(perClient) {}

  // Takes a new connection in, idle, closing another to make room when a bound is reached.
  // False only after CloseAll: the caller closes the connection.
  bool Admit(const std::shared_ptr<platform::Conn>& conn, const TcpClient& from);
  // The connection has read a whole question, or has written its answer and waits again.
  void Busy(const platform::Conn& conn);
  void Idle(const platform::Conn& conn);
  // The connection has ended; nothing when it was closed to make room.
  void Remove(const platform::Conn& conn);
  // Closes every connection and refuses all later ones.
  void CloseAll();

 private:
  struct Entry {
    std::shared_ptr<platform::Conn> conn;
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

  const size_t total_, perClient_;
  std::mutex mu_;
  Entries open_;
  uint64_t order_ = 0;
  bool closed_ = false;
};

}  // namespace windows::names
