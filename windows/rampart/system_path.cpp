#include <algorithm>
#include <array>

#include "base/text.h"
#include "windows/rampart/program_id.h"

namespace windows::rampart {
namespace {

// Folders inside the Windows volume that hold Windows itself.
constexpr std::array<std::string_view, 9> kSystemPrefixes = {
    "\\windows\\system32\\",
    "\\windows\\syswow64\\",
    "\\windows\\systemapps\\",
    "\\windows\\winsxs\\",
    "\\windows\\servicing\\",
    "\\windows\\immersivecontrolpanel\\",
    "\\windows\\uus\\",
    "\\programdata\\microsoft\\windows defender\\platform\\",
    "\\program files\\windows defender\\",
};

// Windows tools that fetch and run things for whoever calls them, so living in Windows'
// folders vouches for nothing.
constexpr std::array<std::string_view, 11> kAsksFirstNames = {
    "powershell.exe", "powershell_ise.exe", "pwsh.exe",    "curl.exe", "certutil.exe", "bitsadmin.exe",
    "mshta.exe",      "wscript.exe",        "cscript.exe", "ftp.exe",  "tftp.exe",
};

}  // namespace

bool IsSystem(std::string_view path, std::string_view systemVolume) {
  if (path == "system") return true;
  if (!systemVolume.empty() && VolumeOf(path) != systemVolume) return false;
  std::string_view inside = afterVolume(path);
  if (inside == "\\windows\\explorer.exe") return true;
  return std::ranges::any_of(kSystemPrefixes, [&](std::string_view p) { return inside.starts_with(p); });
}

bool AsksFirst(std::string_view path) {
  size_t sep = path.find_last_of("\\/");
  std::string name = base::AsciiLower(sep == std::string_view::npos ? path : path.substr(sep + 1));
  return std::ranges::find(kAsksFirstNames, name) != kAsksFirstNames.end();
}

std::string GroupGuess(std::string_view path, std::string_view systemVolume) {
  if (IsSystem(path, systemVolume)) return "system";
  std::string name = IDFor(path).name;
  for (const auto& k : KnownGroups) {
    if (k.name == name) return std::string(k.group);
  }
  return "other";
}

}  // namespace windows::rampart
