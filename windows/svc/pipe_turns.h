#pragma once

// Whose request is handled next. The core serialises requests, so a client that keeps many
// requests in hand would keep every other client waiting behind it: each account, and each
// process, has only a few of its requests handled at once, and when a turn frees, the waiting
// request whose process has the fewest handled goes first, the oldest of those. A slow request
// (one that waits on the network or on a probe, for up to a minute) takes its turn from a
// smaller share, so that however many an account's programs keep waiting, its quick requests
// (the screen, the notices, the switches) always find a turn. Used under the pipe server's
// lock; the waiting itself is the server's.

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/pipe.h"

namespace windows::svc {

// How long a request keeps its turn: a quick one is answered at once under the core lock, a
// slow one may wait on the network or a probe.
enum class Pace { Quick, Slow };

struct TurnLimits {
  size_t perAccount = 8;  // requests of one account handled at once
  size_t perProcess = 4;  // and of one process
  // Of those, the slow ones: the rest of an account's turns stay for its quick requests.
  size_t slowPerAccount = 4;
  size_t slowPerProcess = 2;
};

class Turns {
 public:
  using Ticket = uint64_t;

  explicit Turns(TurnLimits limits = {}) : limits_(limits) {}

  // Takes a turn for the client's request if it may have one now; whether it did.
  bool TryTake(const platform::PipeClient& client, Pace pace);
  // Queues the client's request for a turn; Claim tells when it has one.
  Ticket Queue(const platform::PipeClient& client, Pace pace);
  // Whether the queued request has been given its turn: then it leaves the queue, holding it.
  bool Claim(Ticket ticket);
  // Takes a queued request out of the queue, or gives back the turn it was given meanwhile;
  // the requests that this gave their turns, to be woken.
  std::vector<Ticket> Forget(Ticket ticket);
  // Gives back a turn, and gives turns to the queued requests that may have one now; those,
  // to be woken.
  std::vector<Ticket> Give(const platform::PipeClient& client, Pace pace);

 private:
  struct Queued {
    Ticket ticket;
    platform::PipeClient client;
    Pace pace;
    bool granted = false;
  };
  // Turns held: by account, and by account and process, all and slow.
  struct Held {
    size_t all = 0, slow = 0;
  };
  using ProcessKey = std::pair<std::string, uint32_t>;
  bool mayTake(const platform::PipeClient& client, Pace pace) const;
  void take(const platform::PipeClient& client, Pace pace);
  void giveBack(const platform::PipeClient& client, Pace pace);

  TurnLimits limits_;
  std::map<std::string, Held> accounts_;
  std::map<ProcessKey, Held> processes_;
  std::list<Queued> queue_;  // oldest first
  Ticket next_ = 1;
};

}  // namespace windows::svc
