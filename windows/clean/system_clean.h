#pragma once

// The Windows side of a clean, which needs the system's rights and so runs in the service:
// its places and the four Windows actions the cleaner reaches through its hooks (Disk Cleanup
// for chosen categories, the component-store clean-up, a restore point, the volume's free
// space). Nothing is kept between calls.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "windows/clean/item.h"
#include "windows/clean/plan.h"
#include "windows/clean/user.h"

namespace windows::clean {

// The set number of the service's own Disk Cleanup marks: each chosen category gets the DWORD
// StateFlags7713 = 2 for the run, and cleanmgr runs that set.
inline constexpr std::string_view kSageMark = "StateFlags7713";
inline constexpr std::string_view kSageRun = "/sagerun:7713";
inline constexpr std::string_view kVolumeCaches =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\VolumeCaches";
inline constexpr base::Duration kSageLimit = base::seconds(1500);
inline constexpr base::Duration kComponentsLimit = base::seconds(2700);
inline constexpr base::Duration kRestorePointLimit = base::seconds(120);

// The PowerShell script that asks for a restore point and prints made, recent or off.
std::string_view RestorePointScript();

// The Windows folder, its volume, ProgramData and the four Windows hooks; all empty when the
// Windows folder is unknown, so that no Windows kind exists.
Places SystemPlaces(const Machine& machine);

struct SystemAnswer {
  std::vector<Item> items;
  std::string notes;
};
// run: cleans the chosen Windows kinds (a restore point first unless scheduled); otherwise
// counts all eight, whatever the ids.
SystemAnswer System(const Machine& machine, bool run, const std::vector<std::string>& ids, bool scheduled,
                    const Progress& progress);
// The files of one Windows kind.
Files SystemFiles(const Machine& machine, std::string_view id);

// Marks the chosen categories (every other category of the Windows kinds loses a mark left
// over), runs Disk Cleanup for them, and takes the marks away again whatever happened.
base::Result<> Sage(const Machine& machine, const std::vector<std::string>& chosen);
// Asks DISM to tidy the component store.
base::Result<> Components(const Machine& machine);
// "made", "recent" or "off".
std::string RestorePoint(const Machine& machine);
// Free bytes of the whole volume of the root ("C:\"); 0 when they cannot be read.
int64_t FreeBytes(const Machine& machine, std::string_view root);

}  // namespace windows::clean
