#pragma once

// Opening documents, programs and Windows pages through the shell.

#include <array>
#include <string_view>

#include "base/error.h"
#include "windows/clean/user.h"

namespace windows::clean {

struct PageTarget {
  std::string_view id;
  std::string_view opens;
};

// The safety findings whose Windows page can be opened (as "sec:" and the id), and that page.
inline constexpr std::array<PageTarget, 8> SecurePages{{
    {"defender", "windowsdefender://threat"},
    {"folders", "windowsdefender://ransomwareprotection"},
    {"firewall", "windowsdefender://network"},
    {"encryption", "ms-settings:deviceencryption"},
    {"update", "ms-settings:windowsupdate"},
    {"accounts", "ms-settings:otherusers"},
    {"apps", "ms-settings:appsfeatures"},
    {"uac", "UserAccountControlSettings.exe"},
}};

// Opens the target (document, program, web page or settings link) with the arguments (none
// when empty); "Windows could not open it" when the shell cannot.
base::Result<> ShellOpen(const Machine& machine, std::string_view target, std::string_view args);

// Opens a page by its short name: "storage", "apps" or "startup" (the settings pages), "sec:"
// and a safety finding's id, or "health:" and a health button's key; "unknown page" otherwise.
base::Result<> Open(const Machine& machine, std::string_view page);

// Starts Explorer showing the file selected, without waiting for it.
base::Result<> ShowInFolder(const Machine& machine, std::string_view path);

}  // namespace windows::clean
