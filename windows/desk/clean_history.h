#pragma once

// What the window's cleans and the scheduled safe clean share: the user's clean folder, the
// kinds a history entry is named against, and recording one clean there.

#include <string>
#include <string_view>
#include <vector>

#include "windows/clean/item.h"
#include "windows/clean/plan.h"
#include "windows/clean/user.h"

namespace windows::desk {

// Below the user's local application data folder; it holds settings.json and history.json.
inline constexpr std::string_view kCleanFolder = "Corvane\\clean";

// %LOCALAPPDATA%\Corvane\clean, or empty when the user's local application data folder is
// unknown (the settings are then the defaults and nothing can be saved).
std::string CleanFolder(const clean::Machine& machine);

// The user's kinds followed by Windows' kinds, so that every kind of a clean is named.
std::vector<clean::Plan> MetaPlans();

// The identifiers of the user's kinds.
bool IsUserKind(std::string_view id);

// Adds the clean to the user's history. A history that cannot be written loses only this
// line: the clean itself is done.
void RememberClean(const clean::Machine& machine, const std::vector<clean::Item>& items, bool scheduled,
                   std::string words);

}  // namespace windows::desk
