#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <span>
#include <string_view>
#include <vector>

#include "platform/netstack/stack.h"
#include "platform/netstack/tcb.h"

namespace platform::netstack {

// The shared inside of a Stack, kept alive by the stack and by every Conn. One lock over everything;
// it is never held while Output runs.
class StackCore : public std::enable_shared_from_this<StackCore> {
 public:
  StackCore(Options options, Stack::Output output);

  void Input(std::string_view packet);
  void InputBurst(std::span<const std::string_view> packets);
  base::Result<std::unique_ptr<Conn>> Dial(const Address& remote, uint16_t port, base::Time deadline);
  // Runs every connection's timers; returns the time until the first one still running runs out.
  base::Duration Tick();
  void Close();

  // For Conn: the lock over all connection state, the clock, and the queue of packets to send.
  std::unique_lock<std::mutex> Lock() { return std::unique_lock(mu_); }
  base::Time Now() const { return clock_->Now(); }
  // Packets queued here (with the lock held) go out, in order, at the next Flush().
  Packets& Pending() { return pending_; }
  // Sends every queued packet. Call without the lock held.
  void Flush();
  // Wakes the connection's waiters if it changed or a waiter's deadline passed; forgets it once finished.
  void Settle(const std::shared_ptr<Tcb>& tcb, base::Time now);

 private:
  std::shared_ptr<Tcb> find(const Ends& ends) const;
  bool isLocal(const Address& a) const;
  base::Result<uint16_t> pickPort(const Address& local);
  uint16_t ownMss(const Address& local) const;
  void resetUnknown(const Address& src, const Address& dst, const Segment& s);

  const Options options_;
  const Stack::Output output_;
  const base::Clock* clock_;

  std::mutex mu_;
  bool outputEnded_ = false;
  // One thread at a time sends what is queued, so packets leave in order; others just queue.
  bool draining_ = false;
  std::condition_variable drained_;
  bool closed_ = false;
  std::vector<std::shared_ptr<Tcb>> tcbs_;
  Packets pending_;
  uint16_t ipId_ = 0;
  std::random_device random_;
};

}  // namespace platform::netstack
