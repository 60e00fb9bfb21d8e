#pragma once

// The environment options the window hands the runtime: the engine's extra switches and the
// runtime version it was found at, answered as the compatible version (the runtime refuses
// an environment whose options answer none). The language is the system's, single sign-on off.

#include <string>

#include "platform/win32/webview2_com.h"

namespace platform::win32 {

webview2::Ref<webview2::ICoreWebView2EnvironmentOptions> MakeEnvironmentOptions(std::wstring arguments,
                                                                                std::wstring version);

}  // namespace platform::win32
