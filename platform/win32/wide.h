#pragma once

// UTF-8 inside, UTF-16 at the API's edge: every W function is called through these.

#include <string>
#include <string_view>

#include "base/error.h"

namespace platform::win32 {

// Fails on text that is not valid UTF-8, so a malformed name never reaches the system as another.
base::Result<std::wstring> Widen(std::string_view utf8);
// The system's text as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Narrow(std::wstring_view utf16);

}  // namespace platform::win32
