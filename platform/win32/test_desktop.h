#pragma once

// For the tests that need a desktop with a task bar: Windows itself, or a wine desktop
// (cmake/wine-desktop.sh). Plain wine without a display has neither, so they skip there; the
// desktop run sets CORVANE_WINE_DESKTOP, where a missing task bar fails them instead.

#include <gtest/gtest.h>
#include "base/windows_api.h"

#include <cstdlib>
#include <string>

#include "platform/win32/wide.h"

namespace test_desktop {

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr) return;
    if (std::getenv("CORVANE_WINE_DESKTOP") != nullptr) FAIL() << "the wine desktop has no task bar";
    GTEST_SKIP() << "no task bar here: the wine desktop run has one";
  }
};

// Copies the screen into the screenshots folder as <name>.xwd, when the desktop run keeps one
// (the run makes a PNG file of it); the window given, of any process, is painted first.
// Painting reaches the X server's screen a moment later: the screenshot waits for it, and
// nothing is ever asserted on a screenshot.
inline void Screenshot(const std::string& name, HWND shown = nullptr) {
  const char* screen = std::getenv("CORVANE_SCREEN_FILE");
  const char* folder = std::getenv("CORVANE_SCREENSHOTS");
  if (screen == nullptr || folder == nullptr) return;
  std::wstring from = platform::win32::Widen(screen).value();
  std::wstring to = platform::win32::Widen(std::string(folder) + "\\" + name + ".xwd").value();
  if (shown != nullptr) RedrawWindow(shown, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  Sleep(500);
  EXPECT_TRUE(CopyFileW(from.c_str(), to.c_str(), FALSE)) << "screenshot " << name << ": error " << GetLastError();
}

}  // namespace test_desktop
