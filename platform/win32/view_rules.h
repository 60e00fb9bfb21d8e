#pragma once

// What the Windows browser view lets through: the page lives at its own address, served from
// memory (the host name is the Linux view's, under https, the scheme the runtime gives an origin
// and lasting storage without registering a scheme of our own); nothing else is loaded or
// navigated to, and the only download is a blob the page made, saved under its own name's last
// element in the downloads folder.

#include <optional>
#include <string>
#include <string_view>

namespace platform::win32 {

inline constexpr std::string_view kPageAddress = "https://app/";

// The page itself: its address, or with a fragment.
bool IsPageAddress(std::string_view uri);
// A blob the page made.
bool IsPageBlob(std::string_view uri);
// Where a download the runtime would save at `suggested` goes: the suggested path's last
// element in `folder`; nothing when the folder is empty or the name is not a plain file name.
std::optional<std::string> DownloadTarget(std::string_view folder, std::string_view suggested);

}  // namespace platform::win32
