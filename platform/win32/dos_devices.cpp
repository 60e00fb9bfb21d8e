#include "platform/win32/dos_devices.h"

#include "base/windows_api.h"

#include <optional>

#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"

namespace platform::win32 {
namespace {

// "C:" for a drive letter with its colon in either case; nothing for any other text, which
// would otherwise ask the table for some other device (a port, a volume).
std::optional<std::wstring> driveName(std::string_view drive) {
  if (drive.size() != 2 || drive[1] != ':') return std::nullopt;
  char c = drive[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c < 'A' || c > 'Z') return std::nullopt;
  return std::wstring{static_cast<wchar_t>(c), L':'};
}

}  // namespace

base::Result<std::shared_ptr<const WfpApi>> Win32DosDevices::filtering() const {
  std::call_once(loaded_, [this] { api_ = WfpApi::LoadSystem(); });
  return api_;
}

base::Result<std::vector<std::string>> Win32DosDevices::Query(std::string_view drive) const {
  auto name = driveName(drive);
  if (!name) return base::Fail("devices: not a drive letter: " + std::string(drive));
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = QueryDosDeviceW(name->c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n != 0) {
      buffer.resize(n);
      break;
    }
    DWORD code = GetLastError();
    if (code != ERROR_INSUFFICIENT_BUFFER || buffer.size() >= 32768) {
      return base::Fail(Win32Error("devices: " + std::string(drive), code));
    }
    buffer.resize(buffer.size() * 2);
  }
  // A list of NUL-ended names, closed by one more NUL.
  std::vector<std::string> names;
  std::wstring_view rest(buffer);
  while (!rest.empty() && rest.front() != L'\0') {
    size_t end = rest.find(L'\0');
    names.push_back(Narrow(rest.substr(0, end)));
    if (end == std::wstring_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (names.empty()) return base::Fail(base::NotFound("devices: " + std::string(drive) + " is not mapped"));
  return names;
}

base::Result<std::string> Win32DosDevices::AppId(std::string_view file) const {
  auto wide = Widen(file);
  if (!wide) return base::Fail(base::Wrap("devices", wide.error()));
  auto api = filtering();
  if (!api) return base::Fail(base::Wrap("devices", api.error()));
  WfpMemory<wfp::ByteBlob> blob(**api);
  DWORD rc = (*api)->getAppIdFromFileName(wide->c_str(), blob.Out());
  if (rc != ERROR_SUCCESS) return base::Fail(Win32Error("devices: " + std::string(file), rc));
  if (!blob.Get() || blob.Get()->data == nullptr) {
    return base::Fail("devices: the platform gave no identifier for " + std::string(file));
  }
  // UTF-16 with its closing NUL.
  std::wstring_view id(reinterpret_cast<const wchar_t*>(blob.Get()->data), blob.Get()->size / sizeof(wchar_t));
  while (!id.empty() && id.back() == L'\0') id.remove_suffix(1);
  return Narrow(id);
}

}  // namespace platform::win32
