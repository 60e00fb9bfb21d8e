#include <algorithm>
#include <vector>

#include "engine/rules/groups.h"
#include "engine/rules/set.h"

namespace engine::rules {
namespace {

bool holds(const base::List<std::string>& list, std::string_view v) { return std::ranges::find(list, v) != list.end(); }

void appendMissing(base::List<std::string>& list, const std::vector<std::string>& added) {
  for (const auto& g : added) {
    if (!holds(list, g)) list.push_back(g);
  }
}

}  // namespace

void Set::FillGroups() {
  auto other = groups.find(std::string(OtherGroup));
  if (other == groups.end()) return;
  std::vector<std::string> added;
  for (auto g : NewerGroups) {
    std::string id(g);
    if (groups.contains(id)) continue;
    groups[id] = other->second;
    added.push_back(id);
  }
  if (added.empty()) return;
  if (holds(atSea.allowGroups, OtherGroup)) appendMissing(atSea.allowGroups, added);
  for (auto* plan : {&quiet, &study}) {
    if (*plan && holds((*plan)->groups, OtherGroup)) appendMissing((*plan)->groups, added);
  }
}

}  // namespace engine::rules
