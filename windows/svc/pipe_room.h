#pragma once

// Who makes room when a new client comes to a full pipe. The pipe's connections are bounded
// (every one costs the service open files and a task), and the bound is shared fairly: one
// account holds at most the bound less some room, so that a client of another account finds a
// place at once; once the bound is reached, the newcomer takes the place of a connection of an
// account that holds more than its own, or of a process of its own account that holds more than
// its own process. A connection whose client does not read its reply goes first, then one whose
// request waits for its client's turn (its client has others handled), then the oldest that
// waits for a request; a request under way is never cut short.

#include <cstddef>
#include <optional>
#include <span>

#include "platform/pipe.h"

namespace windows::svc {

struct ConnectionBound {
  size_t connections = 256;  // connections served at once
  size_t room = 16;          // of them, what one account can never take
};

enum class Doing {
  Waiting,   // for a request, or for the rest of one
  Queued,    // a request read, waiting for its client's turn to be handled
  Handling,  // a request under way
  Writing,   // a reply, for a short while yet
  Stalled,   // a reply that its client has not taken for a while: it does not read
};

struct Held {
  const platform::PipeClient* client = nullptr;
  Doing doing = Doing::Waiting;
};

struct Room {
  bool admit = false;             // whether the newcomer is served
  std::optional<size_t> closing;  // the connection (by its place in `open`) that gives way to it
  bool soon = false;              // not admitted, but a reply that might give way is being written
};

// `open`: the connections served, oldest first. The newcomer is admitted as it is when neither
// its account nor the pipe is full, admitted once `closing` is closed when one gives way, and
// turned away otherwise: for now when a reply that could give way once stalled is being
// written (`soon`), for good when not.
Room MakeRoom(std::span<const Held> open, const platform::PipeClient& newcomer, const ConnectionBound& bound);

}  // namespace windows::svc
