#include "platform/win32/service_manager.h"

#include "base/windows_api.h"

#include <chrono>

#include "platform/win32/handle.h"
#include "platform/win32/service_states.h"
#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"

namespace platform::win32 {
namespace {

inline void CloseServiceHandleOf(SC_HANDLE h) { ::CloseServiceHandle(h); }
using ServiceHandle = Owned<SC_HANDLE, CloseServiceHandleOf, nullptr>;

// The manager offers no wait for a state: Start and Stop look again at this pace.
constexpr DWORD kLookAgain = 25;

base::Result<ServiceHandle> openManager(DWORD access) {
  ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, access));
  if (!manager) return base::Fail(LastError("services: open the service manager"));
  return manager;
}

base::Result<ServiceHandle> openService(std::string_view name, DWORD access) {
  auto wide = Widen(name);
  if (!wide) return base::Fail(base::Wrap("services", wide.error()));
  auto manager = openManager(SC_MANAGER_CONNECT);
  if (!manager) return base::Fail(manager.error());
  ServiceHandle service(OpenServiceW(manager->Get(), wide->c_str(), access));
  if (!service) return base::Fail(LastError("services: open " + std::string(name)));
  return service;
}

ServiceStatus statusOf(const SERVICE_STATUS& s) {
  ServiceStatus out;
  out.state = StateOf(s.dwCurrentState);
  out.acceptsStop = (s.dwControlsAccepted & SERVICE_ACCEPT_STOP) != 0;
  if (s.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR) {
    out.exit = {true, s.dwServiceSpecificExitCode};
  } else {
    out.exit = {false, s.dwWin32ExitCode};
  }
  return out;
}

base::Result<ServiceStatus> queryOpen(SC_HANDLE service, std::string_view name) {
  SERVICE_STATUS_PROCESS s{};
  DWORD size = 0;
  if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&s), sizeof s, &size)) {
    return base::Fail(LastError("services: query " + std::string(name)));
  }
  SERVICE_STATUS plain{
      s.dwServiceType, s.dwCurrentState, s.dwControlsAccepted, s.dwWin32ExitCode, s.dwServiceSpecificExitCode,
      s.dwCheckPoint,  s.dwWaitHint};
  return statusOf(plain);
}

// Looks at the service until `done` holds or the time-out passes; the last status either way.
template <typename Done>
base::Result<ServiceStatus> awaitStatus(SC_HANDLE service, std::string_view name, base::Duration timeout, Done done) {
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto s = queryOpen(service, name);
    if (!s || done(*s) || std::chrono::steady_clock::now() >= until) return s;
    Sleep(kLookAgain);
  }
}

// The program as the manager's command line: quoted, so that a path with blanks stays one.
std::wstring commandLine(const std::wstring& program) {
  if (program.size() >= 2 && program.front() == L'"' && program.back() == L'"') return program;
  return L"\"" + program + L"\"";
}

}  // namespace

base::Result<> Win32ServiceManager::Install(std::string_view name, std::string_view program) {
  auto wideName = Widen(name);
  auto wideProgram = Widen(program);
  if (!wideName || !wideProgram) return base::Fail("services: the name or program is not valid text");
  auto manager = openManager(SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE);
  if (!manager) return base::Fail(manager.error());
  std::wstring line = commandLine(*wideProgram);
  DWORD start = startsWithWindows_ ? SERVICE_AUTO_START : SERVICE_DEMAND_START;
  ServiceHandle service(CreateServiceW(manager->Get(), wideName->c_str(), wideName->c_str(), SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, start, SERVICE_ERROR_NORMAL, line.c_str(), nullptr,
                                       nullptr, nullptr, nullptr, nullptr));
  if (service) return {};
  DWORD err = GetLastError();
  if (err != ERROR_SERVICE_EXISTS) return base::Fail(Win32Error("services: install " + std::string(name), err));
  service = ServiceHandle(OpenServiceW(manager->Get(), wideName->c_str(), SERVICE_CHANGE_CONFIG));
  if (!service) return base::Fail(LastError("services: open " + std::string(name)));
  if (!ChangeServiceConfigW(service.Get(), SERVICE_WIN32_OWN_PROCESS, start, SERVICE_ERROR_NORMAL, line.c_str(),
                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
    return base::Fail(LastError("services: change " + std::string(name)));
  }
  return {};
}

base::Result<ServiceStatus> Win32ServiceManager::Start(std::string_view name, base::Duration timeout) {
  auto service = openService(name, SERVICE_START | SERVICE_QUERY_STATUS);
  if (!service) return base::Fail(service.error());
  if (!StartServiceW(service->Get(), 0, nullptr)) {
    DWORD err = GetLastError();
    if (err == ERROR_SERVICE_ALREADY_RUNNING) return base::Fail("services: the service is already running");
    return base::Fail(Win32Error("services: start " + std::string(name), err));
  }
  return awaitStatus(service->Get(), name, timeout, [](const ServiceStatus& s) {
    return s.state == ServiceState::Running || s.state == ServiceState::Stopped;
  });
}

base::Result<ServiceStatus> Win32ServiceManager::Stop(std::string_view name, base::Duration timeout) {
  auto service = openService(name, SERVICE_STOP | SERVICE_QUERY_STATUS);
  if (!service) return base::Fail(service.error());
  SERVICE_STATUS s{};
  if (!ControlService(service->Get(), SERVICE_CONTROL_STOP, &s)) {
    DWORD err = GetLastError();
    if (err == ERROR_SERVICE_NOT_ACTIVE) return base::Fail("services: the service is not running");
    if (err == ERROR_INVALID_SERVICE_CONTROL || err == ERROR_SERVICE_CANNOT_ACCEPT_CTRL) {
      return base::Fail("services: the service cannot take a stop now");
    }
    return base::Fail(Win32Error("services: stop " + std::string(name), err));
  }
  return awaitStatus(service->Get(), name, timeout,
                     [](const ServiceStatus& s) { return s.state == ServiceState::Stopped; });
}

base::Result<ServiceStatus> Win32ServiceManager::Query(std::string_view name) {
  auto service = openService(name, SERVICE_QUERY_STATUS);
  if (!service) return base::Fail(service.error());
  return queryOpen(service->Get(), name);
}

base::Result<ServiceStatus> Win32ServiceManager::Interrogate(std::string_view name) {
  auto service = openService(name, SERVICE_INTERROGATE);
  if (!service) return base::Fail(service.error());
  SERVICE_STATUS s{};
  if (!ControlService(service->Get(), SERVICE_CONTROL_INTERROGATE, &s)) {
    DWORD err = GetLastError();
    if (err == ERROR_SERVICE_NOT_ACTIVE) return base::Fail("services: the service is not running");
    return base::Fail(Win32Error("services: interrogate " + std::string(name), err));
  }
  return statusOf(s);
}

base::Result<> Win32ServiceManager::Remove(std::string_view name) {
  auto service = openService(name, DELETE);
  if (!service) return base::Fail(service.error());
  if (!DeleteService(service->Get())) {
    DWORD err = GetLastError();
    if (err == ERROR_SERVICE_MARKED_FOR_DELETE) return {};
    return base::Fail(Win32Error("services: remove " + std::string(name), err));
  }
  return {};
}

}  // namespace platform::win32
