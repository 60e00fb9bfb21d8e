#include "platform/win32/desktop.h"

#include "base/windows_api.h"

#include "platform/win32/processes.h"
#include "platform/win32/sessions.h"
#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"

namespace platform::win32 {
namespace {

// A title longer than this is no title the program looks for.
constexpr int kLongestTitle = 512;

struct Search {
  std::wstring title;
  HWND found = nullptr;
};

BOOL CALLBACK matchTitle(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);
  wchar_t text[kLongestTitle + 1];
  int length = GetWindowTextW(window, text, kLongestTitle + 1);
  if (length != static_cast<int>(search->title.size()) || search->title.compare(0, length, text, length) != 0) {
    return TRUE;
  }
  search->found = window;
  return FALSE;
}

}  // namespace

base::Result<ScreenSize> Win32Desktop::WorkArea() const {
  HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  RECT area{};
  if (primary != nullptr && GetMonitorInfoW(primary, &info)) {
    area = info.rcWork;
  } else if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0)) {
    return base::Fail(LastError("desktop: work area"));
  }
  return ScreenSize{area.right - area.left, area.bottom - area.top};
}

base::Result<> Win32Desktop::Say(std::string_view caption, std::string_view text) {
  auto wideCaption = Widen(caption);
  auto wideText = Widen(text);
  if (!wideCaption || !wideText) {
    return base::Fail(base::Wrap("desktop: message", wideCaption ? wideText.error() : wideCaption.error()));
  }
  // No owner: the box is a window of its own in the task bar, brought to the front.
  if (MessageBoxW(nullptr, wideText->c_str(), wideCaption->c_str(), MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND) ==
      0) {
    return base::Fail(LastError("desktop: message"));
  }
  return {};
}

base::Result<bool> Win32Desktop::Raise(std::string_view title) {
  auto wide = Widen(title);
  if (!wide) return base::Fail(base::Wrap("desktop: raise", wide.error()));
  if (wide->empty() || wide->size() > kLongestTitle) return false;
  Search search{.title = std::move(*wide)};
  EnumWindows(matchTitle, reinterpret_cast<LPARAM>(&search));
  if (search.found == nullptr) return false;
  if (IsIconic(search.found)) ShowWindow(search.found, SW_RESTORE);
  // The system may refuse the foreground to a process the user is not working in; it then
  // flashes the window's button instead, which is all that can be done.
  SetForegroundWindow(search.found);
  return true;
}

std::string Win32Desktop::FrontProgramPath() const {
  HWND front = GetForegroundWindow();
  if (front == nullptr) return {};
  DWORD pid = 0;
  if (GetWindowThreadProcessId(front, &pid) == 0 || pid == 0) return {};
  auto path = Win32Processes().ImagePath(pid);
  return path ? *path : std::string();
}

bool Win32Desktop::IsAdministrator() const { return RunningAsAdministrator(); }

}  // namespace platform::win32
