#pragma once

// The open TCP connections of one run of the answerer, and who makes room when there are too
// many. A connection is idle while it waits for its next question and busy while its answer is
// made. One client address may hold only so many, and all together only so many; a newcomer
// at either bound closes the oldest idle connection of that bound, so a client that opens
// connections and stays silent cannot shut anyone out. Only when every connection in the way
// is busy is the newcomer closed instead.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "base/address.h"
#include "platform/conn.h"

namespace windows::names {

class TcpClients {
 public:
  TcpClients(size_t total, size_t perClient) : total_(total), perClient_(perClient) {}

  // Takes a new connection in, idle, closing another to make room when a bound is reached.
  // False when no room could be made, or after CloseAll: the caller closes the connection.
  bool Admit(const std::shared_ptr<platform::Conn>& conn, const base::Address& from);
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
    base::Address from;
    bool busy = false;
    uint64_t idleSince = 0;  // order of becoming idle; smaller is older
  };
  using Entries = std::map<const platform::Conn*, Entry>;

  // Closes the oldest idle connection among those `counts` selects; false when all are busy.
  template <typename Counts>
  bool closeOldestIdle(Counts counts);

  const size_t total_, perClient_;
  std::mutex mu_;
  Entries open_;
  uint64_t order_ = 0;
  bool closed_ = false;
};

}  // namespace windows::names
