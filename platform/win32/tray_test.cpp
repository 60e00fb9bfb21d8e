// The tray on the shell's notification area. Reading another program's icons is not possible,
// so the icon is looked for as the shell sees it: a change to (window, number) that the shell
// accepts only while that icon is there.
#include "platform/win32/tray.h"

#include <gtest/gtest.h>
#include <shellapi.h>

#include <thread>

#include "platform/win32/test_desktop.h"

namespace tray_test {

using platform::win32::Win32Tray;

bool iconThere(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = platform::win32::kTrayIconId;
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

// Wine's shell shows a balloon as a tooltip window of its own process; Windows 10 and later
// show it as a toast, which no window of the desktop stands for.
bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

BOOL CALLBACK balloonWindow(HWND window, LPARAM data) {
  wchar_t cls[64] = {};
  GetClassNameW(window, cls, 64);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid == GetCurrentProcessId() || std::wstring(cls) != L"tooltips_class32" || !IsWindowVisible(window)) return TRUE;
  *reinterpret_cast<HWND*>(data) = window;
  return FALSE;
}

// The shell's balloon once it is up, if it comes within the guard.
HWND shellBalloon() {
  for (int i = 0; i < 1000; ++i) {
    HWND found = nullptr;
    EnumWindows(balloonWindow, reinterpret_cast<LPARAM>(&found));
    if (found != nullptr) return found;
    Sleep(20);
  }
  return nullptr;
}

class Quiet final : public platform::TrayEvents {
 public:
  void Clicked() override {}
  void NoticeClicked() override {}
  void MenuAsked() override {}
};

using Win32TrayTest = test_desktop::DesktopTest;

TEST_F(Win32TrayTest, AddsTheIconShowsANoticeRunsPostedWorkAndRemovesTheIcon) {
  Quiet events;
  Win32Tray tray;
  ASSERT_TRUE(tray.Add("Corvane", events));
  HWND window = tray.Window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(iconThere(window));
  auto shown = tray.Show("Corvane", "A notice from the tray test");
  EXPECT_TRUE(shown) << shown.error().What();
  if (underWine()) {
    HWND balloon = shellBalloon();
    EXPECT_NE(balloon, nullptr) << "the shell took the notice but shows no balloon";
    test_desktop::Screenshot("tray-notice", balloon);
  }

  DWORD ranOn = 0;
  std::thread([&tray, &ranOn] {
    tray.Post([&tray, &ranOn] {
      ranOn = GetCurrentThreadId();
      tray.Remove();
    });
  }).join();
  tray.Run();  // ends with the posted Remove
  EXPECT_EQ(ranOn, GetCurrentThreadId());
  EXPECT_FALSE(iconThere(window));
  EXPECT_EQ(tray.Window(), nullptr);
  EXPECT_FALSE(tray.Show("Corvane", "after the end"));
  tray.Post([] { ADD_FAILURE() << "work posted after Remove ran"; });
}

TEST_F(Win32TrayTest, AskedToCloseItRemovesTheIconAndEndsRun) {
  Quiet events;
  Win32Tray tray;
  ASSERT_TRUE(tray.Add("Corvane", events));
  HWND window = tray.Window();
  // As a polite end of the program (taskkill without /f) asks every top-level window.
  PostMessageW(window, WM_CLOSE, 0, 0);
  tray.Run();
  EXPECT_FALSE(iconThere(window));
}

TEST_F(Win32TrayTest, RemovedBeforeRunItsRunReturnsAtOnce) {
  Quiet events;
  Win32Tray tray;
  ASSERT_TRUE(tray.Add("Corvane", events));
  HWND window = tray.Window();
  tray.Remove();
  tray.Run();
  EXPECT_FALSE(iconThere(window));
  // The thread's queue holds no stray end: a later loop on it runs.
  EXPECT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_APP, 0, 0));
  MSG message;
  EXPECT_GT(GetMessageW(&message, nullptr, 0, 0), 0);
  EXPECT_EQ(message.message, static_cast<UINT>(WM_APP));
}

}  // namespace tray_test
