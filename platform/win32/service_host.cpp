// The dispatcher calls ServiceMain on a thread of its own and the control handler on the
// process's main thread; the handler only queues what came, and the service takes it from the
// queue with NextControl.

#include "platform/win32/service_host.h"

#include "base/windows_api.h"
#include <tlhelp32.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/win32/handle.h"
#include "platform/win32/service_states.h"
#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"

namespace platform::win32 {
namespace {

class Session final : public ServiceSession {
 public:
  void Attach(SERVICE_STATUS_HANDLE status) { status_ = status; }

  std::optional<ServiceControl> NextControl(base::Duration wait) override { return controls_.Next(wait); }
  void Wake() override { controls_.Wake(); }

  void Report(ServiceState state, bool acceptsStop) override {
    set(ManagerState(state), acceptsStop ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0, NO_ERROR, 0);
  }

  void Finish(const ServiceExit& exit) {
    if (exit.serviceSpecific) {
      set(SERVICE_STOPPED, 0, ERROR_SERVICE_SPECIFIC_ERROR, exit.code);
    } else {
      set(SERVICE_STOPPED, 0, exit.code, 0);
    }
  }

  void Take(ServiceControl c) { controls_.Put(c); }

 private:
  void set(DWORD state, DWORD accepted, DWORD exitCode, DWORD specificCode) {
    std::lock_guard lock(statusMu_);
    SERVICE_STATUS s{};
    s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    s.dwCurrentState = state;
    s.dwControlsAccepted = accepted;
    s.dwWin32ExitCode = exitCode;
    s.dwServiceSpecificExitCode = specificCode;
    // The service passes its pending states at once, so it reports no check points or wait hints.
    SetServiceStatus(status_, &s);
  }

  ControlQueue controls_;
  std::mutex statusMu_;
  SERVICE_STATUS_HANDLE status_ = nullptr;
};

struct Running {
  std::wstring name;
  const ServiceMain& main;
  Session session;
  base::Result<> result;
};

// The run under way. The system calls ServiceMain without a context of ours, and a process
// runs one dispatcher at most, so this is the one place that hands it over.
std::atomic<Running*> running{nullptr};

DWORD WINAPI handleControl(DWORD control, DWORD, void*, void* context) {
  auto& session = *static_cast<Session*>(context);
  switch (control) {
    case SERVICE_CONTROL_STOP: session.Take(ServiceControl::Stop); return NO_ERROR;
    case SERVICE_CONTROL_SHUTDOWN: session.Take(ServiceControl::Shutdown); return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE: session.Take(ServiceControl::Interrogate); return NO_ERROR;
    default: return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI serviceMain(DWORD argc, LPWSTR* argv) {
  Running& run = *running.load();
  // The manager passes the name it started the service under; an own-process service is that.
  const wchar_t* name = argc > 0 && argv[0] != nullptr ? argv[0] : run.name.c_str();
  SERVICE_STATUS_HANDLE status = RegisterServiceCtrlHandlerExW(name, handleControl, &run.session);
  if (status == nullptr) {
    // Of no kind: NotFound is kept for a process the manager did not start.
    run.result = base::Fail(base::Error(LastError("services: take control requests").What()));
    return;
  }
  run.session.Attach(status);
  run.session.Finish(run.main(run.session));
}

}  // namespace

bool Win32Dispatcher::UnderManager() const {
  Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  DWORD self = GetCurrentProcessId(), parent = 0;
  for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more; more = Process32NextW(snapshot.Get(), &entry)) {
    if (entry.th32ProcessID == self) {
      parent = entry.th32ParentProcessID;
      break;
    }
  }
  if (parent == 0) return false;
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parent));
  if (!process) return false;
  wchar_t image[MAX_PATH * 2];
  DWORD size = MAX_PATH * 2;
  if (!QueryFullProcessImageNameW(process.Get(), 0, image, &size)) return false;
  wchar_t system[MAX_PATH];
  UINT n = GetSystemDirectoryW(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return false;
  std::wstring manager = std::wstring(system, n) + L"\\services.exe";
  return CompareStringOrdinal(image, static_cast<int>(size), manager.c_str(), static_cast<int>(manager.size()), TRUE) ==
         CSTR_EQUAL;
}

base::Result<> Win32Dispatcher::Run(std::string_view name, const ServiceMain& main) {
  auto wide = Widen(name);
  if (!wide) return base::Fail(base::Error(base::Wrap("services", wide.error()).What()));
  Running run{*wide, main, {}, {}};
  Running* none = nullptr;
  if (!running.compare_exchange_strong(none, &run))
    return base::Fail("services: a service runs in this process already");
  SERVICE_TABLE_ENTRYW table[] = {{run.name.data(), serviceMain}, {nullptr, nullptr}};
  BOOL ok = StartServiceCtrlDispatcherW(table);
  DWORD err = GetLastError();
  running.store(nullptr);
  if (ok) return std::move(run.result);
  if (err == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
    return base::Fail(base::NotFound("services: not started by the service manager"));
  }
  return base::Fail(base::Error(Win32Error("services: start the dispatcher", err).What()));
}

}  // namespace platform::win32
