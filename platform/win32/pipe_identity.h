#pragma once

// Who runs a process, as the pipe client checks its server before sending a byte: a program
// that made a pipe of the service's name, or an instance of it, is not the system account.

#include <windows.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace platform::win32 {

// The SID text (S-1-5-18) of the account a process runs as.
base::Result<std::string> ProcessAccount(DWORD pid);
base::Result<std::string> OwnAccount();

// The process that serves the other end of a client's pipe handle.
base::Result<DWORD> PipeServerProcess(HANDLE pipe);

// Succeeds when the two SID texts name one account; AccessDenied otherwise, or when either is
// no SID. `who` opens the message ("pipe: the server").
base::Result<> RequireAccount(std::string_view actual, std::string_view expected, std::string_view who);

// The client's check: AccessDenied unless the server behind `pipe` runs as `account`.
base::Result<> CheckPipeServer(HANDLE pipe, std::string_view account);

}  // namespace platform::win32
