#pragma once

// The desktop program's window on Windows: a top-level window whose content is a WebView2
// view, as platform::BrowserWindow says.

#include <memory>

#include "platform/browser_window.h"

namespace platform::win32 {
std::unique_ptr<platform::BrowserWindow> MakeBrowserWindow();
}
