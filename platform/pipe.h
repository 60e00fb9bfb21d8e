#pragma once

// Named pipes (\\.\pipe\name) in byte-stream mode. The service creates one and serves each
// client's connection; clients open it by name. The pipe's security, an SDDL text, decides
// who may open it: a client it does not let read and write gets no connection.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"
#include "platform/conn.h"

namespace platform {

struct PipeSpec {
  std::string name;      // \\.\pipe\corvane
  std::string security;  // SDDL text of the pipe's protected access list
  size_t inBuffer = 0;   // the system's buffer for what clients send
  size_t outBuffer = 0;  // and for what the server sends
};

// Who opened a served connection, as the system tells the server: so that a server can share
// its connections fairly among accounts and their processes. What the system could not tell
// stays empty (account) or 0 (process); such clients count as one.
struct PipeClient {
  std::string account;   // the client's account as a SID text (S-1-5-21-...)
  uint32_t process = 0;  // the client's process id
};

struct AcceptedPipe {
  std::unique_ptr<Conn> conn;
  PipeClient client;
};

class PipeListener {
 public:
  virtual ~PipeListener() = default;
  // Waits for the next client that the pipe's security admits; fails with kClosed once Close
  // was called.
  virtual base::Result<AcceptedPipe> Accept() = 0;
  // Stops listening and wakes an Accept in progress; safe from any thread. Connections
  // already accepted stay open.
  virtual void Close() = 0;
};

class Pipes {
 public:
  virtual ~Pipes() = default;
  // Creates the pipe as its first instance. Fails when a server already serves the name, and
  // for a caller that is neither the system account nor the service's own process as the
  // service manager runs it (nobody else may create a pipe that clients would take for the
  // service's).
  virtual base::Result<std::unique_ptr<PipeListener>> Listen(const PipeSpec& spec) = 0;
  // Opens the pipe for reading and writing, waiting up to the time-out while its server is
  // busy. Fails when no server serves the name (NotFound), when the pipe's security refuses
  // this caller (AccessDenied), and when the server is neither the system account nor the
  // service's own process (AccessDenied): a program posing under the name is never sent a byte.
  virtual base::Result<std::unique_ptr<Conn>> Dial(std::string_view name, base::Duration timeout) = 0;
};

}  // namespace platform
