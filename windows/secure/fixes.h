#pragma once

// The changes the service makes to Windows for the whole PC, and the stick scan: each a fixed
// PowerShell command, so nothing a request carries ever becomes part of a command but a
// drive letter that Drive has checked.

#include <optional>
#include <string>
#include <string_view>

namespace windows::secure {

// The command of a fix by name ("cfa-on", "cfa-audit", "rdp-off", "autorun-off"); nothing
// for any other name.
std::optional<std::string_view> FixCommand(std::string_view name);

// The drive, trimmed and in capitals, when the text is exactly a letter A to Z and a colon.
std::optional<std::string> Drive(std::string_view text);

// Microsoft Defender's scan of the root of a drive that Drive accepted.
std::string ScanCommand(std::string_view drive);

}  // namespace windows::secure
