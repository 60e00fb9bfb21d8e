#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "windows/rampart/book.h"
#include "windows/rampart/filter.h"

namespace windows::rampart {

// A kind of update the user can hold back, as the Updates page shows it.
struct HoldKind {
  std::string_view kind;
  std::string_view title;
  std::string_view description;
};

inline constexpr std::array<HoldKind, 5> HoldKinds = {{
    {"windows", "Windows Update", "Windows itself, its drivers and the sharing of updates between PCs."},
    {"store", "Microsoft Store apps", "Apps from the Store, which update by themselves."},
    {"browsers", "Browsers", "The updaters of Edge, Chrome, Firefox and Brave."},
    {"office", "Microsoft Office", "Office's own updater."},
    {"other", "Other programs",
     "Updaters of other programs: those known by name, and programs on your list with \"update\" in their name."},
}};

inline constexpr std::array<std::string_view, 7> WindowsUpdaterNames = {
    "mousocoreworker.exe", "wuauclt.exe",     "usoclient.exe", "musnotification.exe",
    "sihclient.exe",       "wuaucltcore.exe", "dosvc.exe"};
inline constexpr std::array<std::string_view, 2> StoreUpdaterNames = {"winstore.app.exe", "storedesktopextension.exe"};

struct UpdaterName {
  std::string_view kind;
  std::span<const std::string_view> names;
};
// Updater file names by kind, by which the service host sorts the Windows updaters it finds.
inline constexpr std::array<UpdaterName, 2> UpdaterNames = {{
    {"windows", WindowsUpdaterNames},
    {"store", StoreUpdaterNames},
}};

// Application paths by held-update kind.
using UpdaterKinds = std::map<std::string, std::vector<std::string>, std::less<>>;
using PathSet = std::set<std::string, std::less<>>;

// The kind is on hold and no updates window is open at now.
bool HeldNow(const Book& book, std::string_view kind, base::Time now);
// Whole days the kind has been held, counted as time elapsed (not calendar days), never below
// 0; -1 when the kind is not held.
int64_t HeldDays(const Book& book, std::string_view kind, base::Time now);

// Paths of the book's own programs whose ID has "update" or "upgrade" in it, outside Windows,
// sorted, without repeats.
std::vector<std::string> BookUpdaters(const Book& book);
// The same without those already placed.
std::vector<std::string> OtherUpdaters(const Book& book, const PathSet& placed);
// The updaters found by the service host, each path under one kind only, with `other` then
// taking the book's own updaters.
UpdaterKinds UpdaterPaths(const Book& book, const UpdaterKinds& found);
// The same from the book's updaters as BookUpdaters gave them, for a caller that keeps them.
UpdaterKinds UpdaterPaths(const std::vector<std::string>& bookUpdaters, const UpdaterKinds& found);

// The blocks for every kind held now, for the filter plan's ordinary set. `blocked` holds
// "svchost" and the paths the plan already blocks; every path blocked here is added to it.
std::vector<Filter> holdFilters(const Book& book, base::Time now, PathSet& blocked, std::string_view svchost,
                                const UpdaterKinds& found);

}  // namespace windows::rampart
