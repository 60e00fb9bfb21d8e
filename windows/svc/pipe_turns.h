#pragma once

// Whose request is handled next. The core serialises requests, so a client that keeps many
// requests in hand would keep every other client waiting behind it: each account, and each
// process, has only a few of its requests handled at once, and when a turn frees, the waiting
// request whose process has the fewest handled goes first, the oldest of those. Used under the
// pipe server's lock; the waiting itself is the server's.

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/pipe.h"

namespace windows::svc {

struct TurnLimits {
  size_t perAccount = 8;  // requests of one account handled at once
  size_t perProcess = 4;  // and of one process
};

class Turns {
 public:
  using Ticket = uint64_t;

  explicit Turns(TurnLimits limits = {}) : limits_(limits) {}

  // Takes a turn for the client's request if it may have one now; whether it did.
  bool TryTake(const platform::PipeClient& client);
  // Queues the client's request for a turn; Claim tells when it has one.
  Ticket Queue(const platform::PipeClient& client);
  // Whether the queued request has been given its turn: then it leaves the queue, holding it.
  bool Claim(Ticket ticket);
  // Takes a queued request out of the queue, or gives back the turn it was given meanwhile;
  // the requests that this gave their turns, to be woken.
  std::vector<Ticket> Forget(Ticket ticket);
  // Gives back a turn, and gives turns to the queued requests that may have one now; those,
  // to be woken.
  std::vector<Ticket> Give(const platform::PipeClient& client);

 private:
  struct Queued {
    Ticket ticket;
    platform::PipeClient client;
    bool granted = false;
  };
  bool mayTake(const platform::PipeClient& client) const;
  void take(const platform::PipeClient& client);
  void giveBack(const platform::PipeClient& client);

  TurnLimits limits_;
  std::map<std::string, size_t> accounts_;  // turns held
  std::map<std::pair<std::string, uint32_t>, size_t> processes_;
  std::list<Queued> queue_;  // oldest first
  Ticket next_ = 1;
};

}  // namespace windows::svc
