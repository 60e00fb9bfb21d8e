#pragma once

// Named pipes on the system's own: byte mode, overlapped I/O, local clients only. The server
// makes the pipe's first instance (a program that made the name first makes Listen fail; the
// server never joins it) with the callers' SDDL as its security, and always keeps one instance
// waiting for the next client, so the name stays taken while the listener lives. A client
// opens the pipe, waits while every instance is busy, and checks the server's process before
// it sends anything: it must run as the system account, or be the process the service manager
// runs for the service the pipes are made for (PipeServerRule); Listen holds this process to
// the same rule.

#include "base/windows_api.h"

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/pipe.h"
#include "platform/win32/handle.h"
#include "platform/win32/pipe_identity.h"

namespace platform::win32 {

// The local system account, which the product's service runs as on a PC.
inline constexpr std::string_view kSystemAccount = "S-1-5-18";

// \\.\pipe\<name> as the system's path; fails for any other name, so that a pipe client never
// opens a file or a device.
base::Result<std::wstring> PipePath(std::string_view name);

class Win32Pipes final : public platform::Pipes {
 public:
  // serverAccount: the SID (S-1-5-...) a server may run as; service: the service whose own
  // process may serve too, whatever its account (none when empty). Both are checked by Listen
  // on this process and by Dial on the server's. Only tests give another account: they cannot
  // run as the system account.
  explicit Win32Pipes(std::string serverAccount = std::string(kSystemAccount), std::string service = {})
      : rule_{std::move(serverAccount), std::move(service)} {}

  base::Result<std::unique_ptr<PipeListener>> Listen(const PipeSpec& spec) override;
  base::Result<std::unique_ptr<Conn>> Dial(std::string_view name, base::Duration timeout) override;

 private:
  PipeServerRule rule_;
};

// The client's half of Dial without the server check: the opened pipe handle (overlapped),
// after waiting up to `timeout` while every instance is busy. NotFound when nobody serves the
// name, AccessDenied when the pipe's security refuses this caller, a time-out when the wait ran out.
base::Result<Handle> OpenPipe(std::string_view name, base::Duration timeout);

// A connected pipe handle (opened for overlapped I/O) as a connection; either end. Its
// CloseWrite fails with NoHalfCloseError (WrongType) and changes nothing: a byte-mode pipe has
// no half-close, its ends close whole.
base::Result<std::unique_ptr<Conn>> PipeConnection(Handle pipe);

}  // namespace platform::win32
