#include "windows/desk/clean_history.h"

#include <algorithm>

#include "platform/winpath.h"
#include "windows/clean/history.h"

namespace windows::desk {
namespace {

// Only the kinds' names and identifiers count here, and Windows' kinds are listed only for a
// places record that has a Windows folder.
clean::Places namingPlaces() {
  clean::Places places;
  places.Windows = "C:\\Windows";
  return places;
}

}  // namespace

std::string CleanFolder(const clean::Machine& machine) {
  std::string local = machine.env != nullptr ? machine.env->Get("LOCALAPPDATA") : std::string();
  if (local.empty()) return {};
  return platform::winpath::Join(local, kCleanFolder);
}

std::vector<clean::Plan> MetaPlans() {
  clean::Places places = namingPlaces();
  std::vector<clean::Plan> plans = clean::UserPlans(places);
  std::vector<clean::Plan> windows = clean::SystemPlans(places);
  plans.insert(plans.end(), windows.begin(), windows.end());
  return plans;
}

bool IsUserKind(std::string_view id) {
  static const std::vector<clean::Plan> user = clean::UserPlans(clean::Places{});
  return std::any_of(user.begin(), user.end(), [id](const clean::Plan& p) { return p.ID == id; });
}

void RememberClean(const clean::Machine& machine, const std::vector<clean::Item>& items, bool scheduled,
                   std::string words) {
  if (machine.files == nullptr || machine.clock == nullptr) return;
  clean::Entry entry = clean::Record(MetaPlans(), items, machine.clock->Now(), scheduled, std::move(words));
  (void)clean::Remember(*machine.files, CleanFolder(machine), std::move(entry));
}

}  // namespace windows::desk
