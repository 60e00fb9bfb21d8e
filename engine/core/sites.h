#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/names.h"
#include "engine/core/tables.h"
#include "engine/rules/set.h"
#include "engine/rules/state.h"

namespace engine::core {

// Whether quiet hours or study time is switched on and names at least one site.
bool HasSites(const rules::Set& set);

// The plan's sites with every service id replaced by the service's names, in list order.
std::vector<std::string> SiteNames(const Tables& tables, const rules::Quiet& plan);

// Whether the plan names the site (itself or a name above it), whatever the time; a `sitesKeep`
// entry wins over `sites`.
bool RestsSite(const Tables& tables, const std::optional<rules::Quiet>& plan, std::string_view name);

// The site names of every plan that rests websites now, sorted and without repeats.
std::vector<std::string> RestingSites(const Tables& tables, const rules::Set& set, const rules::State& state);

// Whether the looked-up name rests now under quiet hours or study time (quiet hours first).
Rest SiteRests(const Tables& tables, const rules::Set& set, std::string_view name, const rules::State& state);

}  // namespace engine::core
