#include "windows/secure/fixes.h"

#include <array>
#include <utility>

#include "base/text.h"

namespace windows::secure {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> Fixes{{
    {"cfa-on", "Set-MpPreference -EnableControlledFolderAccess Enabled -ErrorAction Stop"},
    {"cfa-audit", "Set-MpPreference -EnableControlledFolderAccess AuditMode -ErrorAction Stop"},
    {"rdp-off",
     "Set-ItemProperty -Path 'HKLM:\\SYSTEM\\CurrentControlSet\\Control\\Terminal Server' -Name fDenyTSConnections "
     "-Type DWord -Value 1 -ErrorAction Stop"},
    // The policies key is missing on a fresh Windows, so it is made first.
    {"autorun-off",
     "New-Item -Path 'HKLM:\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer' -Force -ErrorAction "
     "Stop|Out-Null;Set-ItemProperty -Path 'HKLM:\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer' "
     "-Name NoDriveTypeAutoRun -Type DWord -Value 255 -ErrorAction Stop"},
}};

}  // namespace

std::optional<std::string_view> FixCommand(std::string_view name) {
  for (const auto& [fix, command] : Fixes) {
    if (fix == name) return command;
  }
  return std::nullopt;
}

std::optional<std::string> Drive(std::string_view text) {
  std::string drive = base::AsciiUpper(base::TrimSpace(text));
  if (drive.size() != 2 || drive[0] < 'A' || drive[0] > 'Z' || drive[1] != ':') return std::nullopt;
  return drive;
}

std::string ScanCommand(std::string_view drive) {
  return "Start-MpScan -ScanType CustomScan -ScanPath '" + std::string(drive) + "\\' -ErrorAction Stop";
}

}  // namespace windows::secure
