#pragma once

// Two-way connections that two tasks use at once: one reads while the other writes, each
// with its own deadline, and a third may close the connection under both. (platform::Stream
// in stream.h is the simpler one-caller form.)

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.h"
#include "base/time.h"

namespace platform {

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads at least one byte into the front of `into` (which is not empty) and returns the
  // count, or returns 0 when the other side ended the stream cleanly.
  virtual base::Result<size_t> Read(std::span<uint8_t> into) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of `data`, or fails; a failure may leave part of it written.
  virtual base::Result<> Write(std::span<const uint8_t> data) = 0;
};

// A two-way connection with deadlines. Close may be called from any thread, also while another
// thread is blocked in Read or Write on the same stream, and wakes it.
class Conn : public Reader, public Writer {
 public:
  // Later reads (and a read in progress) fail with a time-out once `fromNow` has passed;
  // a zero or negative duration makes them fail at once.
  virtual void SetReadDeadline(base::Duration fromNow) = 0;
  virtual void SetWriteDeadline(base::Duration fromNow) = 0;
  // Removes both deadlines.
  virtual void ClearDeadlines() = 0;
  // Ends the sending direction; the other side reads the end of the stream. A connection that
  // has no half-close (a Windows byte-mode pipe) fails with NoHalfCloseError() and changes
  // nothing: what was written is with the other side already, both directions stay open, and
  // the caller ends the stream with Close instead.
  virtual base::Result<> CloseWrite() = 0;
  // Ends both directions; every later call fails. Safe to call more than once.
  virtual void Close() = 0;
};

// The texts every connection uses for these cases. Callers tell the cases apart by the
// error's kind (IsEndOfStream, IsUnexpectedEnd, IsTimeout, IsClosed, IsWrongType), never by
// the text.
inline constexpr const char* kEndOfStream = "end of stream";
inline constexpr const char* kUnexpectedEnd = "unexpected end of stream";
inline constexpr const char* kTimedOut = "timed out";
inline constexpr const char* kClosed = "use of a closed connection";
inline constexpr const char* kNoHalfClose = "this connection cannot end one direction alone";

inline base::Error EndOfStreamError() { return base::EndOfStream(kEndOfStream); }
inline base::Error UnexpectedEndError() { return base::UnexpectedEnd(kUnexpectedEnd); }
inline base::Error TimedOutError() { return base::TimedOut(kTimedOut); }
inline base::Error ClosedError() { return base::Closed(kClosed); }
inline base::Error NoHalfCloseError() { return base::WrongType(kNoHalfClose); }

// Fills `into` completely. When the stream ends before the first byte the error is
// EndOfStreamError(); when it ends part-way, UnexpectedEndError(); other read errors come back unchanged.
base::Result<> ReadFull(Reader& r, std::span<uint8_t> into);

}  // namespace platform
