#include <algorithm>
#include <vector>

#include "engine/rules/groups.h"
#include "engine/rules/holds.h"
#include "engine/rules/set.h"

namespace engine::rules {
namespace {

void appendMissing(base::List<std::string>& list, const std::vector<std::string>& added) {
  for (const auto& g : added) {
    if (!Holds(list, g)) list.push_back(g);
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
  if (Holds(atSea.allowGroups, OtherGroup)) appendMissing(atSea.allowGroups, added);
  for (auto* plan : {&quiet, &study}) {
    if (*plan && Holds((*plan)->groups, OtherGroup)) appendMissing((*plan)->groups, added);
  }
}

}  // namespace engine::rules
