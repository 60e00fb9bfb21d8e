#pragma once

// The window on Windows: a top-level window holding the WebView2 browser view, reached through
// COM with our own declarations (webview2_com.h) and started from the installed runtime's own
// library (webview2_runtime.h), so the program needs no loader beside it. The page is served
// from memory at its own https address (view_rules.h); the view refuses to go anywhere else, to
// open new windows and to take dropped files, and saves only blobs the page made, into the
// downloads folder. Bound functions travel on the view's web-message channel from the page to
// the program and are answered by a script, as on Linux (platform/bound_calls.h).

#include <memory>
#include <vector>

#include "platform/browser_window.h"
#include "platform/win32/webview2_runtime.h"

namespace platform::win32 {

class Win32BrowserWindow final : public platform::BrowserWindow {
 public:
  // The runtime is looked for in `places` (the installed runtime's registrations unless a test
  // names others).
  explicit Win32BrowserWindow(std::vector<RuntimePlace> places = InstalledRuntimePlaces());
  ~Win32BrowserWindow() override;
  Win32BrowserWindow(const Win32BrowserWindow&) = delete;
  Win32BrowserWindow& operator=(const Win32BrowserWindow&) = delete;

  // Fails as not found when no WebView2 runtime is installed.
  base::Result<> Create(const BrowserSpec& spec) override;
  void SetMinimum(int width, int height) override;
  void Bind(std::string name, HostFunction fn) override;
  void AddStartScript(std::string script) override;
  void Load(std::string html) override;
  void Run() override;
  void Dispatch(std::string script) override;

  struct View;

 private:
  std::vector<RuntimePlace> places_;
  std::unique_ptr<View> view_;
};

// The window the desktop program shows.
std::unique_ptr<platform::BrowserWindow> MakeBrowserWindow();

}  // namespace platform::win32
