#pragma once

// platform::Tray on Windows: one notification-area icon (Shell_NotifyIconW) owned by a hidden
// top-level window of the tray's thread, which gets the icon's mouse and notice events, the
// work handed over by Post, and the shell's broadcasts: the icon is added again when the task
// bar is made anew (Explorer restarted), and removed when the session ends or the window is
// asked to close (as a polite end of the program does). Notices are the icon's balloons, and
// its menu is the system's popup menu.

#include <deque>
#include <functional>
#include <mutex>
#include <string_view>

#include "base/windows_api.h"

#include "platform/tray.h"

namespace platform::win32 {

// The class of the tray's window, by which another process finds it; the window has no title.
inline constexpr wchar_t kTrayWindowClass[] = L"CorvaneTrayWindow";
// The icon's number among its window's icons.
inline constexpr UINT kTrayIconId = 1;

class Win32Tray final : public platform::Tray {
 public:
  Win32Tray() = default;
  ~Win32Tray() override;
  Win32Tray(const Win32Tray&) = delete;
  Win32Tray& operator=(const Win32Tray&) = delete;

  // Fails when the window cannot be made or the shell refuses the icon (no task bar).
  base::Result<> Add(std::string_view tip, TrayEvents& events) override;
  void Notify(std::string_view title, std::string_view text) override { (void)Show(title, text); }
  std::optional<int> Menu(const std::vector<std::string>& items) override;
  void Remove() override;
  void Run() override;
  void Post(std::function<void()> work) override;

  // Notify with the shell's answer: fails when there is no icon or the shell refuses the notice.
  base::Result<> Show(std::string_view title, std::string_view text);
  // The tray's window, none before Add and after Remove.
  HWND Window() const { return window_; }

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam);
  bool AddIcon();
  void IconEvent(UINT event);
  void RunPosted();

  HWND window_ = nullptr;
  TrayEvents* events_ = nullptr;
  std::wstring tip_;
  bool version4_ = false;  // the shell speaks the icon events of Windows Vista and later
  bool removed_ = false;
  bool running_ = false;
  UINT taskbarCreated_ = 0;
  std::mutex mu_;  // guards what Post reaches from other threads: the queue and where to wake
  std::deque<std::function<void()>> posted_;
  HWND wake_ = nullptr;
  bool ended_ = false;
};

}  // namespace platform::win32
