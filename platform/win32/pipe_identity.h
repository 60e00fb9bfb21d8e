#pragma once

// Who serves a pipe, as the pipe client checks its server before sending a byte (and the server
// itself before it makes the pipe): a program that made a pipe of the service's name, or an
// instance of it, is neither the system account nor the process the service manager runs for
// the service.

#include "base/windows_api.h"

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

// The process the service manager runs for the named service now; NotFound when the service is
// not installed or not running.
base::Result<DWORD> ServiceProcess(std::string_view service);

// Who may serve a pipe: a process that runs as `account`, or, when `service` is named, the very
// process the service manager runs for that service, whatever account it runs as. Only an
// administrator installs or configures a service, so no user's process can be that process;
// on a PC the product's service runs as the system account, and wine runs every service as
// the signed-in account.
struct PipeServerRule {
  std::string account;
  std::string service;
};

// AccessDenied unless the process `pid` may serve by the rule; `who` opens the message.
base::Result<> RequireServer(DWORD pid, const PipeServerRule& rule, std::string_view who);

// The client's check: AccessDenied unless the server behind `pipe` may serve by the rule.
base::Result<> CheckPipeServer(HANDLE pipe, const PipeServerRule& rule);

}  // namespace platform::win32
