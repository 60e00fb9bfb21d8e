#pragma once

// For the tests that need a desktop with a task bar: Windows itself, or a wine desktop
// (cmake/wine-desktop.sh). Plain wine without a display has neither, so they skip there; the
// desktop run sets CORVANE_WINE_DESKTOP, where a missing task bar fails them instead.

#include <gtest/gtest.h>
#include <windows.h>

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

// Copies the screen as it is now into the screenshots folder as <name>.xwd, when the desktop
// run keeps one; the run makes a PNG file of it.
inline void Screenshot(const std::string& name) {
  const char* screen = std::getenv("CORVANE_SCREEN_FILE");
  const char* folder = std::getenv("CORVANE_SCREENSHOTS");
  if (screen == nullptr || folder == nullptr) return;
  std::wstring from = platform::win32::Widen(screen).value();
  std::wstring to = platform::win32::Widen(std::string(folder) + "\\" + name + ".xwd").value();
  // Let the windows shown last finish painting.
  GdiFlush();
  EXPECT_TRUE(CopyFileW(from.c_str(), to.c_str(), FALSE)) << "screenshot " << name << ": error " << GetLastError();
}

}  // namespace test_desktop
