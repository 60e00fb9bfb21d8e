#pragma once

// Finding the installed WebView2 runtime without the SDK's loader. The runtime's installer
// registers it as an EdgeUpdate client: the key Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}
// holds its version as the value pv, under HKLM's 32-bit view for an installation for every
// user and under HKCU for one user alone ("0.0.0.0" or nothing: not installed). Each version
// lies in a folder named after it below the runtime's Application folder, and its library is
// EBWebView\<architecture>\EmbeddedBrowserWebView.dll there.

#include "base/windows_api.h"

#include <string>
#include <vector>

#include "base/error.h"
#include "platform/win32/handle.h"
#include "platform/win32/webview2_com.h"

namespace platform::win32 {

inline constexpr std::string_view kWebViewClientKey =
    "Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// One place a runtime may be registered: the key holding pv and the runtime's Application
// folder for that scope.
struct RuntimePlace {
  HKEY root = nullptr;
  REGSAM view = 0;  // KEY_WOW64_32KEY for the machine's registration
  std::string key;
  std::string folder;
};

struct WebViewRuntime {
  std::string version;
  std::string library;  // the full path of EmbeddedBrowserWebView.dll
};

// The machine's registration first, then the user's.
std::vector<RuntimePlace> InstalledRuntimePlaces();

// The first place whose registered version has its library on disk. Fails as not found when
// none has, saying the runtime is missing.
base::Result<WebViewRuntime> FindRuntime(const std::vector<RuntimePlace>& places);

inline void FreeRuntimeLibrary(HMODULE m) { ::FreeLibrary(m); }
using RuntimeLibrary = Owned<HMODULE, FreeRuntimeLibrary, nullptr>;

// The runtime's library, loaded, and its export that makes an environment.
struct LoadedRuntime {
  RuntimeLibrary library;
  webview2::CreateEnvironmentFunction create = nullptr;
};
base::Result<LoadedRuntime> LoadRuntime(const WebViewRuntime& runtime);

}  // namespace platform::win32
