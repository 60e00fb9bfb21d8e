// The tray's window lives on the thread that calls Add and Run: the shell sends the icon's
// events to it, Post wakes it with a message of its own, and Remove destroys it, which ends
// the message loop.
#include "platform/win32/tray.h"

#include <shellapi.h>

#include <algorithm>
#include <cwchar>
#include <utility>

#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"

namespace platform::win32 {
namespace {

constexpr UINT kIconMessage = WM_APP + 1;
constexpr UINT kWorkMessage = WM_APP + 2;

// The text as a UTF-16 field of N units with its terminating zero; cut when longer (the
// caller has already cut it at a character's edge).
template <size_t N>
void put(wchar_t (&field)[N], std::string_view text) {
  auto wide = Widen(text);
  std::wstring value = wide ? *wide : std::wstring();
  size_t length = std::min(value.size(), N - 1);
  std::wmemcpy(field, value.data(), length);
  field[length] = L'\0';
}

NOTIFYICONDATAW iconData(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = kTrayIconId;
  return data;
}

HICON trayIcon() {
  // The program's own icon (resource 1) in the size drawn for the notification area, not the
  // large one shrunk; else the system's application icon (IDI_APPLICATION, which the headers
  // give only in its narrow form here). Shared: the system keeps it, nothing frees it.
  auto icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON,
                                            GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_SHARED));
  if (icon == nullptr) icon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));
  return icon;
}

}  // namespace

Win32Tray::~Win32Tray() {
  if (window_ != nullptr) Remove();
}

bool Win32Tray::AddIcon() {
  NOTIFYICONDATAW data = iconData(window_);
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  data.uCallbackMessage = kIconMessage;
  data.hIcon = trayIcon();
  size_t length = std::min(tip_.size(), std::size(data.szTip) - 1);
  std::wmemcpy(data.szTip, tip_.data(), length);
  if (!Shell_NotifyIconW(NIM_ADD, &data)) return false;
  data.uVersion = NOTIFYICON_VERSION_4;
  version4_ = Shell_NotifyIconW(NIM_SETVERSION, &data) != FALSE;
  return true;
}

base::Result<> Win32Tray::Add(std::string_view tip, TrayEvents& events) {
  if (window_ != nullptr) return base::Fail("tray: the icon is there already");
  auto wideTip = Widen(tip);
  if (!wideTip) return base::Fail(base::Wrap("tray", wideTip.error()));
  tip_ = std::move(*wideTip);
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof cls;
  cls.lpfnWndProc = Procedure;
  cls.hInstance = instance;
  cls.lpszClassName = kTrayWindowClass;
  if (!RegisterClassExW(&cls) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return base::Fail(LastError("tray: window class"));
  }
  // Hidden but not message-only: only top-level windows hear the shell's broadcasts.
  HWND window =
      CreateWindowExW(WS_EX_TOOLWINDOW, kTrayWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance, this);
  if (window == nullptr) return base::Fail(LastError("tray: window"));
  window_ = window;
  taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
  if (!AddIcon()) {
    DWORD err = GetLastError();
    DestroyWindow(window);
    window_ = nullptr;
    return base::Fail(Win32Error("tray: the shell refused the icon", err));
  }
  events_ = &events;
  std::lock_guard lock(mu_);
  wake_ = window;
  // Work handed over before the icon was there runs now.
  if (!posted_.empty()) PostMessageW(window, kWorkMessage, 0, 0);
  return {};
}

base::Result<> Win32Tray::Show(std::string_view title, std::string_view text) {
  if (window_ == nullptr) return base::Fail("tray: no icon to show a notice beside");
  NOTIFYICONDATAW data = iconData(window_);
  data.uFlags = NIF_INFO;
  data.dwInfoFlags = NIIF_INFO;
  put(data.szInfoTitle, title);
  put(data.szInfo, text);
  if (!Shell_NotifyIconW(NIM_MODIFY, &data)) return base::Fail(LastError("tray: the shell refused the notice"));
  return {};
}

std::optional<int> Win32Tray::Menu(const std::vector<std::string>& items) {
  if (window_ == nullptr) return std::nullopt;
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return std::nullopt;
  for (size_t i = 0; i < items.size(); ++i) {
    auto label = Widen(items[i]);
    AppendMenuW(menu, MF_STRING, i + 1, label ? label->c_str() : L"");
  }
  POINT at{};
  GetCursorPos(&at);
  // Without the foreground the menu would stay open when the user clicks elsewhere.
  SetForegroundWindow(window_);
  HWND owner = window_;
  int chosen = static_cast<int>(
      TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, owner, nullptr));
  PostMessageW(owner, WM_NULL, 0, 0);
  DestroyMenu(menu);
  if (chosen <= 0) return std::nullopt;
  return chosen;
}

void Win32Tray::Remove() {
  {
    std::lock_guard lock(mu_);
    ended_ = true;
    wake_ = nullptr;
    posted_.clear();
  }
  removed_ = true;
  events_ = nullptr;
  if (window_ == nullptr) return;
  NOTIFYICONDATAW data = iconData(window_);
  Shell_NotifyIconW(NIM_DELETE, &data);
  HWND window = std::exchange(window_, nullptr);
  DestroyWindow(window);
  // Run's loop ends; a Run not yet begun sees the icon removed and returns at once.
  if (running_) PostQuitMessage(0);
}

void Win32Tray::Run() {
  if (removed_) return;
  running_ = true;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  running_ = false;
}

void Win32Tray::Post(std::function<void()> work) {
  std::lock_guard lock(mu_);
  if (ended_) return;
  posted_.push_back(std::move(work));
  // Always queued, never run on the calling thread; one wake-up per piece of work is harmless.
  if (wake_ != nullptr) PostMessageW(wake_, kWorkMessage, 0, 0);
}

void Win32Tray::RunPosted() {
  while (true) {
    std::function<void()> work;
    {
      std::lock_guard lock(mu_);
      if (ended_ || posted_.empty()) return;
      work = std::move(posted_.front());
      posted_.pop_front();
    }
    work();
  }
}

void Win32Tray::IconEvent(UINT event) {
  if (events_ == nullptr) return;
  if (event == NIN_BALLOONUSERCLICK) {
    events_->NoticeClicked();
  } else if (version4_ ? (event == NIN_SELECT || event == NIN_KEYSELECT) : event == WM_LBUTTONUP) {
    events_->Clicked();
  } else if (version4_ ? event == WM_CONTEXTMENU : event == WM_RBUTTONUP) {
    events_->MenuAsked();
  }
}

LRESULT Win32Tray::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kIconMessage:
      // Since Windows Vista the event is the low word; before, the whole value.
      IconEvent(LOWORD(lparam));
      return 0;
    case kWorkMessage: RunPosted(); return 0;
    case WM_CLOSE: Remove(); return 0;
    case WM_ENDSESSION:
      if (wparam) Remove();
      return 0;
    default:
      if (message == taskbarCreated_ && taskbarCreated_ != 0) {
        (void)AddIcon();
        return 0;
      }
      return DefWindowProcW(window_, message, wparam, lparam);
  }
}

LRESULT CALLBACK Win32Tray::Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* tray = reinterpret_cast<Win32Tray*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Messages of the window's making and end arrive before Add knows the window, or after
  // Remove let it go.
  if (tray == nullptr || tray->window_ != window) return DefWindowProcW(window, message, wparam, lparam);
  return tray->OnMessage(message, wparam, lparam);
}

}  // namespace platform::win32
