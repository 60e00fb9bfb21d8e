#include "platform/win32/desktop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/win32/processes.h"
#include "platform/win32/test_desktop.h"
#include "platform/win32/wide.h"
#include "platform/winpath.h"

namespace desktop_test {

using platform::win32::Win32Desktop;

// A plain top-level window of this process with the title, destroyed with the object.
class TitledWindow {
 public:
  explicit TitledWindow(const std::wstring& title) {
    window_ = CreateWindowExW(0, L"STATIC", title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 200,
                              nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  }
  ~TitledWindow() { DestroyWindow(window_); }
  HWND Get() const { return window_; }

 private:
  HWND window_ = nullptr;
};

// The text of the message box of this process with that caption, once it is up, read as
// another program would (the box's text is its control 0xFFFF); then its OK button is pressed.
std::wstring answerBox(const std::wstring& caption) {
  for (int i = 0; i < 6000; ++i) {
    HWND box = FindWindowW(L"#32770", caption.c_str());
    DWORD pid = 0;
    if (box != nullptr && GetWindowThreadProcessId(box, &pid) && pid == GetCurrentProcessId()) {
      wchar_t text[2048] = {};
      GetDlgItemTextW(box, 0xFFFF, text, 2048);
      test_desktop::Screenshot("message-box", box);
      PostMessageW(box, WM_COMMAND, IDOK, 0);
      return text;
    }
    Sleep(10);
  }
  return L"(no box came up)";
}

using Win32DesktopTest = test_desktop::DesktopTest;

TEST_F(Win32DesktopTest, TheWorkAreaLiesWithinTheScreen) {
  auto area = Win32Desktop().WorkArea();
  ASSERT_TRUE(area) << area.error().What();
  EXPECT_GT(area->width, 0);
  EXPECT_GT(area->height, 0);
  // (Wine's desktop leaves its task bar inside the work area; Windows leaves it out.)
  EXPECT_LE(area->width, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_LE(area->height, GetSystemMetrics(SM_CYSCREEN));
}

TEST_F(Win32DesktopTest, RaisesOnlyAWindowOfExactlyTheTitleAndTellsItsProgram) {
  const std::wstring title = L"Corvane desktop test " + std::to_wstring(GetCurrentProcessId());
  TitledWindow window(title);
  ASSERT_NE(window.Get(), nullptr);
  ShowWindow(window.Get(), SW_MINIMIZE);
  Win32Desktop desktop;
  std::string narrow = platform::win32::Narrow(title);
  struct Case {
    std::string title;
    bool found;
  } cases[] = {
      {narrow + " (another)", false},
      {"corvane" + narrow.substr(7), false},  // the case differs
      {narrow.substr(0, narrow.size() - 1), false},
      {"", false},
      {narrow, true},
  };
  for (const auto& c : cases) {
    auto raised = desktop.Raise(c.title);
    ASSERT_TRUE(raised) << c.title << ": " << raised.error().What();
    EXPECT_EQ(*raised, c.found) << c.title;
  }
  EXPECT_FALSE(IsIconic(window.Get()));
  EXPECT_EQ(GetForegroundWindow(), window.Get());
  auto own = platform::win32::OwnExecutablePath();
  ASSERT_TRUE(own);
  EXPECT_TRUE(platform::winpath::EqualFold(desktop.FrontProgramPath(), *own)) << desktop.FrontProgramPath();
}

TEST_F(Win32DesktopTest, SaysItsTextInABoxThatWaitsForOk) {
  const std::wstring caption = L"Corvane box " + std::to_wstring(GetCurrentProcessId());
  const std::string text = "First line.\n\nSecond line, with \xC3\xA9.";
  std::wstring seen;
  std::thread answer([&] { seen = answerBox(caption); });
  auto said = Win32Desktop().Say(platform::win32::Narrow(caption), text);
  answer.join();
  EXPECT_TRUE(said) << said.error().What();
  EXPECT_EQ(platform::win32::Narrow(seen), text);
}

TEST(Win32Desktop, TheWineAccountCountsAsAnAdministrator) {
  // Wine's one account is in the administrators' group; on Windows it depends on who runs.
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr) GTEST_SKIP();
  EXPECT_TRUE(Win32Desktop().IsAdministrator());
}

}  // namespace desktop_test
