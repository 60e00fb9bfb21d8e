#pragma once

// One output stream of a program run: a pipe whose write end the program inherits and whose
// read end this process reads overlapped, so one thread can wait on the program, both streams
// and the time-out at once, and can stop reading when a program the run left behind still
// holds the write end.

#include "base/windows_api.h"

#include <cstdint>
#include <string>

#include "base/error.h"
#include "platform/win32/handle.h"

namespace platform::win32 {

class OutputPipe {
 public:
  OutputPipe() = default;
  // A pending read points into the object: it stays where it was made.
  OutputPipe(const OutputPipe&) = delete;
  OutputPipe& operator=(const OutputPipe&) = delete;
  ~OutputPipe();

  // Makes the pipe; its write end is inheritable, for the program's standard output or error.
  base::Result<> Make();
  HANDLE WriteEnd() const { return write_.Get(); }
  // Closes this process's copy of the write end once the program holds its own.
  void CloseWriteEnd() { write_.Reset(); }

  // Whether a read is waiting for data, and the event set when it completes.
  bool Waiting() const { return pending_; }
  HANDLE Event() const { return event_.Get(); }
  // Reads whatever is there and leaves a read waiting for more, until the pipe breaks.
  void Read();
  // After the program has ended: what is there already, then what comes within the wait
  // (milliseconds), which is until the pipe breaks when no process it started holds the write
  // end. Reading stops there.
  void Drain(DWORD waitMs);

  std::string Text() && { return std::move(text_); }

 private:
  // Takes the outcome of the waiting read; false when it has not completed.
  bool finish(bool wait);

  Handle read_, write_, event_;
  OVERLAPPED ov_{};
  bool pending_ = false;
  bool open_ = false;
  char buffer_[16384];
  std::string text_;
};

}  // namespace platform::win32
