#pragma once

// Windows-form paths as the callers give them (C:\Users\ann\x, \\server\share\x), put in the
// forms the system takes without reinterpreting them: the "\\?\" form for Win32 calls (no
// length limit, no dropping of trailing dots), the "\??\" form for native calls, and the
// volume's root with the elements below it for walks that open one folder at a time.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace platform::win32 {

struct SystemPath {
  std::wstring full;                   // \\?\C:\a\b
  std::wstring native;                 // \??\C:\a\b
  std::wstring root;                   // \\?\C:\ (the volume's root)
  std::vector<std::wstring> elements;  // a, b
};

// Fails for a path that is not a full drive or share path, or that holds a character Windows
// refuses in names (a ":" would name a stream of another file).
base::Result<SystemPath> MapPath(std::string_view path);

}  // namespace platform::win32
