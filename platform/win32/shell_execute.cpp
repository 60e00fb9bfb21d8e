#include "platform/win32/shell_execute.h"

#include <objbase.h>
#include <shellapi.h>

#include <string>

#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"

namespace platform::win32 {

base::Result<> OpenThroughShell(std::string_view what, const wchar_t* verb, std::string_view target,
                                std::wstring_view params, int show) {
  if (target.find('\0') != std::string_view::npos)
    return base::Fail(std::string(what) + ": text holds a NUL character");
  auto file = Widen(target);
  if (!file) return base::Fail(base::Wrap(what, file.error()));
  std::wstring parameters(params);
  // Some handlers the shell starts are COM objects; the shell asks for an apartment thread.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = verb;
  info.lpFile = file->c_str();
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.nShow = show;
  BOOL opened = ShellExecuteExW(&info);
  DWORD code = opened ? 0 : GetLastError();
  if (SUCCEEDED(com)) CoUninitialize();
  if (!opened) return base::Fail(Win32Error(what, code));
  return {};
}

}  // namespace platform::win32
