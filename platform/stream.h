#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "base/error.h"
#include "base/time.h"

namespace platform {

// A connected, ordered byte stream: a TCP connection of the machine, or one that
// exists only inside the user-space tunnel. One caller at a time, except that Close may come
// from another thread (a stop) and then wakes the call in progress.
class Stream {
 public:
  virtual ~Stream() = default;

  // Reads up to into.size() bytes, waiting for at least one; 0 means the peer has closed
  // its side. Fails with a time-out (IsTimeout) once the deadline has passed, and as
  // closed (IsClosed) after Close.
  virtual base::Result<size_t> Read(std::span<char> into) = 0;
  // Writes all of bytes or fails (also with a time-out at the deadline).
  virtual base::Result<void> Write(std::string_view bytes) = 0;
  // The instant after which reads and writes fail; the zero time means never.
  // It holds for every later call, so one deadline can cover a whole exchange.
  virtual void SetDeadline(base::Time deadline) = 0;
  // Ends the connection; later calls fail. Safe to call more than once.
  virtual void Close() = 0;
};

// Opens a stream to host and port, giving up at the deadline (the zero time: never).
// host is whatever the dialler understands; a tunnel's dialler may ignore it.
using Dial =
    std::function<base::Result<std::unique_ptr<Stream>>(std::string_view host, uint16_t port, base::Time deadline)>;

}  // namespace platform
