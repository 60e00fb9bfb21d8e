#include "platform/win32/browser_window.h"

#include <gtest/gtest.h>

#include "platform/win32/scratch_folder.h"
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
  EXPECT_TRUE(created.error().IsNotFound()) << created.error().What();
  // A window that was never made drops what it is handed.
  window->Dispatch("1");
  window->Load("<p>");
  window->Run();
}

}  // namespace browser_window_test

namespace browser_window_test {

// A runtime registered under a key of the test's own, whose library is the stand-in built
// beside this test program (webview2_standin), in a scratch folder that is also the profile.
class StandInRuntime {
 public:
  StandInRuntime() : key_("Software\\CorvaneTest\\standin-" + std::to_string(GetCurrentProcessId())) {
    std::wstring key(key_.begin(), key_.end());
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    const wchar_t version[] = L"120.0.0.1";
    RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), L"pv", REG_SZ, version, sizeof(version));
    wchar_t self[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring beside(self, n);
    beside = beside.substr(0, beside.rfind(L'\\')) + L"\\webview2-standin\\EmbeddedBrowserWebView.dll";
    std::string library = std::string("application\\120.0.0.1\\EBWebView\\") + kArchitecture;
    folders_.MakeFolders(library);
    folders_.MakeFolders("profile");
    copied_ = CopyFileW(beside.c_str(), folders_.Wide(library + "\\EmbeddedBrowserWebView.dll").c_str(), FALSE);
  }
  ~StandInRuntime() {
    std::wstring key(key_.begin(), key_.end());
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
  }
  bool Copied() const { return copied_; }
  std::vector<platform::win32::RuntimePlace> Places() const {
    return {{HKEY_CURRENT_USER, 0, key_, folders_.Path("application")}};
  }
  const platform::win32::testing::ScratchFolder& Folders() const { return folders_; }

 private:
#if defined(__x86_64__)
  static constexpr const char* kArchitecture = "x64";
#else
  static constexpr const char* kArchitecture = "x86";
#endif
  std::string key_;
  platform::win32::testing::ScratchFolder folders_;
  bool copied_ = false;
};

// The runtime is handed the profile, the engine's switches and the version it was found at,
// through options and a handler it can hold; its refusal fails Create and takes the window
// away again.
TEST(BrowserView, TheRuntimeIsAskedWithTheSpecsOptionsAndItsRefusalFailsCreate) {
  StandInRuntime runtime;
  ASSERT_TRUE(runtime.Copied());
  platform::win32::Win32BrowserWindow window(runtime.Places());
  platform::BrowserSpec spec;
  spec.title = "Corvane stand-in " + std::to_string(GetCurrentProcessId());
  spec.width = 800;
  spec.height = 600;
  spec.profileFolder = runtime.Folders().Path("profile");
  spec.engineArguments = "--no-pings --disable-sync";
  auto created = window.Create(spec);
  ASSERT_FALSE(created);
  EXPECT_FALSE(created.error().IsNotFound());
  EXPECT_NE(created.error().What().find("make the browser view"), std::string::npos) << created.error().What();
  EXPECT_EQ(runtime.Folders().Read("profile\\standin.txt"),
            "join=1\nkind=0\narguments=--no-pings --disable-sync\nversion=120.0.0.1\nhandler=ok\n");
  std::wstring title(spec.title.begin(), spec.title.end());
  EXPECT_EQ(FindWindowW(L"CorvaneBrowserWindow", title.c_str()), nullptr);
}

}  // namespace browser_window_test
