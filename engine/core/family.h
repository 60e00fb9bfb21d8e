#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/names.h"
#include "engine/core/tables.h"
#include "engine/rules/set.h"
#include "engine/rules/state.h"

namespace engine::core {

// Whether the family filter rests the looked-up name now: adult sites first, then betting
// sites. Nothing rests while protection is paused.
Rest FamilyRefuses(const Tables& tables, const rules::Set& set, std::string_view name, const rules::State& state);

// The safe-mode host that answers for the looked-up name while safe search is on, or empty.
std::string SafeName(const rules::Set& set, std::string_view name, const rules::State& state);

// The names the family filter needs routed to the local answerer, sorted; repeats stay.
std::vector<std::string> FamilyNames(const Tables& tables, const rules::Set& set, const rules::State& state);

// Whether a family filter is present with at least one of its switches on.
bool FamilyOn(const rules::Set& set);

// The base names of the services whose safe mode is forced; routing them to the local answerer
// also routes every name under them.
const std::array<std::string_view, 7>& SafeSearchNames();

}  // namespace engine::core
