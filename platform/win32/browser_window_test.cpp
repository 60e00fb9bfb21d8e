#include "platform/win32/browser_window.h"

#include <gtest/gtest.h>

#include "platform/win32/webview2_runtime.h"

namespace browser_window_test {

// Without a runtime the window is not made and says so as not found, which the desktop program
// turns into its text about installing the runtime. A PC that has the runtime skips this.
TEST(Win32BrowserWindow, WithoutTheRuntimeCreateFailsAsNotFound) {
  if (platform::win32::FindRuntime(platform::win32::InstalledRuntimePlaces())) {
    GTEST_SKIP() << "this PC has the WebView2 runtime";
  }
  auto window = platform::win32::MakeBrowserWindow();
  platform::BrowserSpec spec;
  spec.title = "Corvane";
  spec.width = 800;
  spec.height = 600;
  auto created = window->Create(spec);
  ASSERT_FALSE(created);
  EXPECT_TRUE(created.error().IsNotFound()) << created.error().Message();
  // A window that was never made drops what it is handed.
  window->Dispatch("1");
  window->Load("<p>");
  window->Run();
}

}  // namespace browser_window_test
