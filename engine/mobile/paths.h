#pragma once

// The admin service's paths as this system uses them; every request is plain HTTP to
// the service address.

#include <string_view>

namespace engine::mobile::paths {

inline constexpr std::string_view kEnrol = "/enrol";
inline constexpr std::string_view kEnrolDone = "/enrol/done";
inline constexpr std::string_view kReport = "/report";
inline constexpr std::string_view kUsage = "/usage";
inline constexpr std::string_view kProfile = "/profile";
inline constexpr std::string_view kRotate = "/rotate";
inline constexpr std::string_view kRotateDone = "/rotate/done";
inline constexpr std::string_view kOrder = "/order";
inline constexpr std::string_view kRequest = "/request";
inline constexpr std::string_view kHealth = "/health";
inline constexpr std::string_view kSpeedDown = "/speed/down";
inline constexpr std::string_view kSpeedUp = "/speed/up";
// Followed by the link's kind ("?for=windows").
inline constexpr std::string_view kUpdateManifest = "/updates/manifest";
inline constexpr std::string_view kUpdateFile = "/updates/file";

// The download site's files, relative to its base (which ends in "/").
inline constexpr std::string_view kSiteManifest = "update-windows.json";
inline constexpr std::string_view kSiteInstaller = "corvane-setup.exe";

// The only kind this system uses.
inline constexpr std::string_view kWindowsKind = "?for=windows";

}  // namespace engine::mobile::paths
