#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "base/error.h"
#include "base/time.h"
#include "platform/netstack/address.h"

namespace platform::netstack {

class StackCore;
class Tcb;

// One TCP connection made by Stack::Dial. Read and Write may run on different threads at once.
// Deadlines are times on the stack's clock; a zero time means no deadline. Errors:
// "netstack: timed out" (IsTimeout: the deadline passed; the connection stays usable), "netstack: connection reset"
// (IsReset: the peer reset it), "netstack: connection closed" (IsClosed: this end closed that direction),
// "netstack: stack closed" (IsClosed).
class Conn {
 public:
  // Close().
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Waits for data and takes up to into.size() bytes. 0 means the peer closed its side and every byte
  // before that was read. Bytes that arrived before a reset are still handed out before the error.
  base::Result<size_t> Read(std::span<char> into, base::Time deadline);
  // Queues all of `bytes` for sending, waiting while the send buffer is full. On a time-out some of the
  // bytes may have been queued.
  base::Result<void> Write(std::string_view bytes, base::Time deadline);
  // Sends a FIN after the queued data; reading goes on.
  void CloseWrite();
  // Graceful close: a FIN after the queued data, and nothing more is read. Returns at once; the stack
  // finishes the close in the background.
  void Close();
  // Ends the connection at once with a RST; queued data is dropped.
  void Abort();

  Address LocalAddress() const;
  uint16_t LocalPort() const;
  Address RemoteAddress() const;
  uint16_t RemotePort() const;

 private:
  friend class StackCore;
  Conn(std::shared_ptr<StackCore> core, std::shared_ptr<Tcb> tcb);

  std::shared_ptr<StackCore> core_;
  std::shared_ptr<Tcb> tcb_;
};

}  // namespace platform::netstack
