#include "engine/rules/groups.h"

#include <algorithm>

namespace engine::rules {

bool IsGroup(std::string_view id) { return std::ranges::find(GroupIDs, id) != GroupIDs.end(); }

}  // namespace engine::rules
