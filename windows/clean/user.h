#pragma once

// The signed-in user's side of the cleaner: its places, its clean and its file lists.

#include <string>
#include <vector>

#include "base/time.h"
#include "platform/drives.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/processes.h"
#include "platform/programs.h"
#include "platform/recycle_bin.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "platform/sqlite.h"
#include "windows/clean/clean.h"
#include "windows/clean/item.h"
#include "windows/clean/plan.h"

namespace windows::clean {

// The facilities of this PC that the cleaner reaches. A missing facility leaves out the hooks
// and actions that need it.
struct Machine {
  const platform::Files* files = nullptr;
  const platform::KnownFolders* known = nullptr;
  platform::RecycleBin* bin = nullptr;
  const platform::Environment* env = nullptr;
  const base::Clock* clock = nullptr;
  platform::Registry* registry = nullptr;
  const platform::Processes* processes = nullptr;
  platform::Programs* programs = nullptr;
  platform::Shell* shell = nullptr;
  platform::Sqlite* sqlite = nullptr;  // none: this Windows has no SQLite
  const platform::Drives* drives = nullptr;
};

// The path of a known folder of the user, empty when the shell gives none.
std::string Known(const Machine& machine, platform::KnownFolder id);

// Local and Roaming from LOCALAPPDATA and APPDATA, Downloads from its known folder, and the
// hooks for the recycle bin, the Run box and cookie thinning that the machine's facilities allow.
Places UserPlaces(const Machine& machine);

// Cleans the chosen kinds (run) or scans all nine.
std::vector<Item> User(const Machine& machine, bool run, const std::vector<std::string>& ids,
                       const std::vector<std::string>& keep, const Progress& progress,
                       const std::vector<std::string>& protectedFolders);
// The file list of one user kind.
Files UserFiles(const Machine& machine, std::string_view id, const std::vector<std::string>& protectedFolders);

struct HomeFolders {
  std::string profile;            // empty when unknown
  std::vector<std::string> skip;  // the profile's AppData folder
};
HomeFolders Home(const Machine& machine);
// Documents, Downloads, Pictures, Videos, Music and Desktop, those the shell knows.
std::vector<std::string> DupFolders(const Machine& machine);

}  // namespace windows::clean
