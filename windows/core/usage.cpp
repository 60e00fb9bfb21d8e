#include "windows/core/usage.h"

#include <algorithm>

#include "base/json.h"

namespace windows::core {

namespace {

// Noon of now's local date: stepping whole days from it never lands on another date's edge.
base::Time noonOf(base::Time now) {
  base::Civil c = now.ToCivil();
  return base::Time::FromCivil(c.year, c.month, c.day, 12, 0, 0, 0, now.Offset());
}

uint64_t both(const UsePair& pair) { return pair[0] + pair[1]; }

}  // namespace

base::Result<Usage> ParseUsage(std::string_view text) {
  auto use = base::json::Decode<Usage>(text);
  if (!use) return base::Fail(use.error());
  if (!use->Days.Made()) return base::Fail("usage: no days");
  for (const auto& [day, programs] : use->Days) {
    for (const auto& [id, pair] : programs) {
      if (pair.size() != 2) return base::Fail("usage: " + day + " " + id + ": not two counts");
    }
  }
  use->Days.Make();
  use->Names.Make();
  return use;
}

std::vector<std::string> LastDays(base::Time now, int n) {
  std::vector<std::string> keys;
  base::Time noon = noonOf(now);
  for (int i = 0; i < n; ++i) keys.push_back(base::DayKey(noon - base::hours(24) * i));
  return keys;
}

std::map<std::string, uint64_t, std::less<>> UseByProgram(const Usage& use, base::Time now, int n) {
  std::map<std::string, uint64_t, std::less<>> sums;
  for (const std::string& key : LastDays(now, n)) {
    auto day = use.Days.find(key);
    if (day == use.Days.end()) continue;
    for (const auto& [id, pair] : day->second) sums[id] += both(pair);
  }
  return sums;
}

uint64_t UseOn(const Usage& use, std::string_view day, std::string_view id) {
  auto d = use.Days.find(day);
  if (d == use.Days.end()) return 0;
  auto p = d->second.find(id);
  return p == d->second.end() ? 0 : both(p->second);
}

void AddUse(Usage& use, base::Time now, const std::string& id, const std::string& name, uint64_t received,
            uint64_t sent) {
  std::string today = base::DayKey(now);
  auto day = use.Days.find(today);
  if (day == use.Days.end()) {
    std::string oldest = base::DayKey(now - base::hours(24) * UsageKeepDays);
    std::erase_if(use.Days, [&](const auto& entry) { return entry.first < oldest; });
    day = use.Days.emplace(today, DayUse{std::map<std::string, UsePair, std::less<>>{}}).first;
  }
  UsePair& pair = day->second[id];
  if (pair.size() != 2) pair = UsePair{0, 0};
  pair[0] += received;
  pair[1] += sent;
  use.Names[id] = name;
}

}  // namespace windows::core
