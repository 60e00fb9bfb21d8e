#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/stop.h"
#include "base/time.h"
#include "platform/netstack/address.h"
#include "platform/netstack/conn.h"

namespace platform::netstack {

class StackCore;

struct Options {
  // This end's own addresses; a dial uses the first one of the remote address's family.
  std::vector<Address> addresses;
  // The largest IP packet the link carries: 576 and up, 1280 and up when an IPv6 address is given.
  // Segments take MTU-40 bytes of data over IPv4 and MTU-60 over IPv6.
  int mtu = 1280;
  // Every timestamp and deadline is read from here. Must outlive the stack.
  const base::Clock* clock = nullptr;
  // The pace of the stack's own timer thread, which calls Tick(); it ticks sooner (down to a
  // millisecond) when a connection's timer runs out before that. Zero starts no thread: the owner
  // then calls Tick() itself, which is how tests on a FakeClock stay deterministic.
  base::Duration tickEvery = std::chrono::milliseconds(10);
};

// A minimal TCP/IP client stack over a packet link, such as a user-space tunnel device: it dials TCP
// connections over IPv4 and IPv6 and never listens. Packets go out through the Output callback and come in
// through Input(). Each stack is self-contained; many may run side by side.
//
// Time: retransmission, window probes and TIME-WAIT run in Tick(), against Options::clock. A caller waiting
// with a deadline is woken by the first Tick() at or after it, so deadlines are as fine as the tick pace.
//
// Threads: Input() may be called from the link's receive thread while Dial() and the Conn calls run on
// others; one lock guards all state. Output is called without that lock held, by one thread at a time,
// packet by packet in order; it may block, and it may call Input() itself (a link that answers at once).
// It must not call Close().
class Stack {
 public:
  // Sends one IP packet.
  using Output = std::function<void(std::string_view packet)>;

  static base::Result<std::unique_ptr<Stack>> Make(Options options, Output output);
  // Close().
  ~Stack();
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;

  // One IP packet from the link. Anything that is not TCP to one of this end's addresses is ignored;
  // a TCP segment for no known connection is answered with a RST.
  void Input(std::string_view packet);
  // IP packets that arrived together, in order, taken as Input takes each. A run of in-order data
  // is acknowledged once after the last of them (a receiver coalescing a burst) rather than every
  // second segment, and waiting readers are woken once: a busy link costs fewer packets each way.
  void InputBurst(std::span<const std::string_view> packets);

  // Opens a TCP connection from a random local port, retrying the SYN with back-off until `deadline`
  // (a zero time: the usual six retries, about two minutes). Errors: "netstack: connection refused" (IsRefused),
  // "netstack: timed out" (IsTimeout), "netstack: stack closed" (IsClosed), "netstack: no local address for that
  // family".
  base::Result<std::unique_ptr<Conn>> Dial(const Address& remote, uint16_t port, base::Time deadline);

  // Runs the timers that are due at the clock's current time.
  void Tick();

  // Resets every connection, stops the timer thread and ends all output: Output is not called once this
  // returns. Connections still held fail with "netstack: stack closed". Safe to call twice.
  void Close();

 private:
  explicit Stack(std::shared_ptr<StackCore> core);

  std::shared_ptr<StackCore> core_;
  base::StopSource timerStop_;
  std::thread timer_;
};

}  // namespace platform::netstack
