// The client: open the pipe, waiting while every instance is busy, then make sure the server
// may serve it (its account, or the service's own process) before the connection is handed out.

#include <algorithm>
#include <chrono>

#include "platform/win32/pipe_identity.h"
#include "platform/win32/pipes.h"
#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"
#include "platform/winpath.h"

namespace platform::win32 {
namespace {

constexpr std::string_view kPipePrefix = "\\\\.\\pipe\\";
// Some systems (wine among them) answer a wait for a busy pipe at once instead of waiting; the
// pause keeps the loop from spinning until an instance is free.
constexpr DWORD kBusyPause = 10;

}  // namespace

base::Result<std::wstring> PipePath(std::string_view name) {
  if (!winpath::HasPrefixFold(name, kPipePrefix) || name.size() == kPipePrefix.size()) {
    return base::Fail("pipe: not a pipe name: " + std::string(name));
  }
  return Widen(name);
}

base::Result<Handle> OpenPipe(std::string_view name, base::Duration timeout) {
  auto path = PipePath(name);
  if (!path) return base::Fail(path.error());
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Identification only: the server may learn who calls but never act as the caller.
    Handle pipe(CreateFileW(path->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (pipe) return pipe;
    DWORD err = GetLastError();
    if (err != ERROR_PIPE_BUSY) return base::Fail(Win32Error("pipe: open " + std::string(name), err));
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0)
      return base::Fail(base::Wrap("pipe: every instance of " + std::string(name) + " stayed busy", TimedOutError()));
    // Never 0: that would be the pipe's own default wait.
    DWORD wait = static_cast<DWORD>(std::clamp<int64_t>(left, 1, INFINITE - 1));
    if (!WaitNamedPipeW(path->c_str(), wait) && GetLastError() == ERROR_PIPE_BUSY) Sleep(std::min(wait, kBusyPause));
  }
}

base::Result<std::unique_ptr<Conn>> Win32Pipes::Dial(std::string_view name, base::Duration timeout) {
  auto pipe = OpenPipe(name, timeout);
  if (!pipe) return base::Fail(pipe.error());
  if (auto server = CheckPipeServer(pipe->Get(), rule_); !server) return base::Fail(server.error());
  return PipeConnection(std::move(*pipe));
}

}  // namespace platform::win32
