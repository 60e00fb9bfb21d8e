#include "platform/win32/wfp_service.h"

#include "base/windows_api.h"

#include "platform/win32/handle.h"
#include "platform/win32/win_error.h"

namespace platform::win32 {
namespace {

void closeService(SC_HANDLE h) { ::CloseServiceHandle(h); }
using ServiceHandle = Owned<SC_HANDLE, closeService, nullptr>;

}  // namespace

base::Result<bool> FilteringServiceRuns() {
  ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return base::Fail(LastError("filtering: open the service manager"));
  ServiceHandle service(::OpenServiceW(manager.Get(), L"BFE", SERVICE_QUERY_STATUS));
  if (!service) return base::Fail(LastError("filtering: open the filtering service"));
  SERVICE_STATUS status{};
  if (!::QueryServiceStatus(service.Get(), &status))
    return base::Fail(LastError("filtering: query the filtering service"));
  return status.dwCurrentState == SERVICE_RUNNING;
}

}  // namespace platform::win32
