#pragma once

// Counting, listing and cleaning the kinds.

#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "windows/clean/item.h"
#include "windows/clean/plan.h"

namespace windows::clean {

// Rows a list shows at most.
inline constexpr size_t kListRows = 200;

// One kind's Item with what a clean would take now, each file taken also given to list when set.
// Nothing is removed.
Item CountKind(const Plan& plan, const Places& places, base::Time now, const ListFn& list = nullptr);
// One kind cleaned: its Item with what went and what was left.
Item CleanKind(const Plan& plan, const Places& places, base::Time now);

// One Item per plan, in plan order, with what a clean would take now. Nothing is removed.
std::vector<Item> Scan(const std::vector<Plan>& plans, base::Time now, const Places& places);
// The files of one kind, largest first.
Files List(const std::vector<Plan>& plans, std::string_view id, base::Time now, const Places& places);

struct RunAnswer {
  std::vector<Item> items;  // one per chosen plan, in plan order
  std::string notes;        // sentences for the user, possibly empty
};
// Cleans the chosen kinds: restore point, the plain kinds one by one, one Disk Cleanup batch,
// the component-store clean-up last.
RunAnswer Run(const std::vector<Plan>& plans, const std::vector<std::string>& ids, base::Time now, const Places& places,
              bool scheduled);

// The paragraph for the user about a whole clean.
std::string Summary(const std::vector<Item>& items);
// A byte count as text: "1023 B", "1023 KB", "1.0 MB", "1.25 GB".
std::string Size(int64_t bytes);

}  // namespace windows::clean
