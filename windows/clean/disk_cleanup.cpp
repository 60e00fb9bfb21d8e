#include "windows/clean/disk_cleanup.h"

#include <algorithm>

#include "windows/clean/clean.h"

namespace windows::clean {

bool ByDiskCleanup(const Plan& plan) { return !plan.sage.empty(); }

bool DiskCleanup(const std::vector<const Plan*>& kinds, const std::vector<Item*>& items, base::Time now,
                 const Places& places) {
  std::vector<std::string> categories;
  for (const Plan* kind : kinds) categories.insert(categories.end(), kind->sage.begin(), kind->sage.end());
  bool ok = places.sage && places.sage(categories).has_value();
  for (size_t k = 0; k < kinds.size(); ++k) {
    Item& before = *items[k];
    Item after = CountKind(*kinds[k], places, now);
    before.Bytes = std::max<int64_t>(0, before.Bytes - after.Bytes);
    before.Files = std::max<int64_t>(0, before.Files - after.Files);
    before.Left = after.Files;
  }
  return ok;
}

}  // namespace windows::clean
