#include "platform/win32/pipe_identity.h"

#include "base/windows_api.h"
#include <sddl.h>

#include <vector>

#include "platform/win32/handle.h"
#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"

namespace platform::win32 {
namespace {

inline void closeServiceHandle(SC_HANDLE h) { ::CloseServiceHandle(h); }
using ServiceHandle = Owned<SC_HANDLE, closeServiceHandle, nullptr>;

base::Result<std::string> tokenAccount(HANDLE process) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return base::Fail(LastError("open the process's token"));
  Handle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return base::Fail(LastError("read the token's account"));
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token.Get(), TokenUser, buffer.data(), size, &size)) {
    return base::Fail(LastError("read the token's account"));
  }
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    return base::Fail(LastError("write the account's SID"));
  }
  LocalMemory owned(text);
  return Narrow(text);
}

// The SID of a SID text, owned; null when the text is no SID.
LocalMemory sidOf(std::string_view text) {
  if (text.empty()) return LocalMemory();
  auto wide = Widen(text);
  PSID sid = nullptr;
  if (!wide || !ConvertStringSidToSidW(wide->c_str(), &sid)) return LocalMemory();
  return LocalMemory(sid);
}

}  // namespace

base::Result<std::string> ProcessAccount(DWORD pid) {
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return base::Fail(LastError("open process " + std::to_string(pid)));
  return tokenAccount(process.Get());
}

base::Result<std::string> OwnAccount() { return tokenAccount(GetCurrentProcess()); }

base::Result<DWORD> PipeServerProcess(HANDLE pipe) {
  ULONG pid = 0;
  if (!GetNamedPipeServerProcessId(pipe, &pid)) return base::Fail(LastError("ask for the pipe's server"));
  if (pid == 0) return base::Fail("the system does not name the pipe's server");
  return static_cast<DWORD>(pid);
}

base::Result<> RequireAccount(std::string_view actual, std::string_view expected, std::string_view who) {
  LocalMemory a = sidOf(actual), e = sidOf(expected);
  if (a && e && EqualSid(a.Get(), e.Get())) return {};
  return base::Fail(
      base::AccessDenied(std::string(who) + " runs as " + std::string(actual) + ", not as " + std::string(expected)));
}

base::Result<DWORD> ServiceProcess(std::string_view service) {
  auto wide = Widen(service);
  if (!wide) return base::Fail(base::Wrap("services", wide.error()));
  ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return base::Fail(LastError("services: open the service manager"));
  ServiceHandle handle(OpenServiceW(manager.Get(), wide->c_str(), SERVICE_QUERY_STATUS));
  if (!handle) return base::Fail(LastError("services: open " + std::string(service)));
  SERVICE_STATUS_PROCESS status{};
  DWORD size = 0;
  if (!QueryServiceStatusEx(handle.Get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                            &size)) {
    return base::Fail(LastError("services: query " + std::string(service)));
  }
  // The manager names a process only while the service runs (from its start to its stop).
  if (status.dwProcessId == 0 || status.dwCurrentState == SERVICE_STOPPED) {
    return base::Fail(base::NotFound("services: " + std::string(service) + " is not running"));
  }
  return status.dwProcessId;
}

base::Result<> RequireServer(DWORD pid, const PipeServerRule& rule, std::string_view who) {
  auto actual = ProcessAccount(pid);
  if (!actual)
    return base::Fail(base::AccessDenied(std::string(who) + "'s account cannot be read: " + actual.error().What()));
  auto byAccount = RequireAccount(*actual, rule.account, who);
  if (byAccount || rule.service.empty()) return byAccount;
  auto service = ServiceProcess(rule.service);
  if (service && *service == pid) return {};
  std::string why = service ? "is not the process of the service " + rule.service : service.error().What();
  return base::Fail(base::AccessDenied(byAccount.error().What() + ", and " + why));
}

base::Result<> CheckPipeServer(HANDLE pipe, const PipeServerRule& rule) {
  // A server that cannot be told is refused like one of the wrong account.
  auto pid = PipeServerProcess(pipe);
  if (!pid) return base::Fail(base::AccessDenied("pipe: the server cannot be told: " + pid.error().What()));
  return RequireServer(*pid, rule, "pipe: the server");
}

}  // namespace platform::win32
