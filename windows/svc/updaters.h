#pragma once

// Other programs' updaters on this PC's disk, found by their known file names in Windows'
// system folders, the program-files folders and the users' own local app folders. The run-up
// searches once at start; the core searches for the kinds again when it asks (FindUpdaters).
// Every path found is an application path; a file that does not exist is left out.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "windows/rampart/holds.h"
#include "windows/svc/program_paths.h"

namespace windows::svc {

// The updater file names looked for in the system folders, in the order they are listed.
inline constexpr std::array<std::string_view, 10> UpdaterFileNames = {
    "mousocoreworker.exe", "wuauclt.exe",
    "usoclient.exe",       "musnotification.exe",
    "sihclient.exe",       "wuaucltcore.exe",
    "dosvc.exe",           "microsoftedgeupdate.exe",
    "winstore.app.exe",    "storedesktopextension.exe"};
// The folders below the Windows folder (SystemRoot) that hold them, in search order.
inline constexpr std::array<std::string_view, 3> SystemUpdaterFolders = {"System32", "UUS\\amd64",
                                                                         "UUS\\Packages\\Preview\\amd64"};

// What a search reads. Everything named must outlive the search and every copy of it.
struct UpdaterPlaces {
  const platform::Environment* env = nullptr;
  const platform::Files* files = nullptr;
  const ProgramPaths* paths = nullptr;
  // The user profiles come from here; none: no per-user updaters are looked for.
  const platform::Registry* registry = nullptr;
};

// The flat list: each name in each system folder, then Edge's updater under the 32-bit and
// then the 64-bit program-files folder.
std::vector<std::string> Updaters(const UpdaterPlaces& at);
// The updaters by held-update kind, each kind's list in byte order; a path found twice (two
// variables naming one folder) stays twice, and a kind with nothing found is absent.
rampart::UpdaterKinds UpdaterKinds(const UpdaterPlaces& at);
// The profile folders of the PC's user accounts (not the service accounts), from the local
// machine's profile list, with environment references expanded. Empty when the list cannot
// be read.
std::vector<std::string> UserHomes(const platform::Registry& registry, const platform::Environment& env);

}  // namespace windows::svc
