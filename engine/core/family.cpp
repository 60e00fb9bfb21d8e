#include "engine/core/family.h"

#include <algorithm>
#include <span>

namespace engine::core {
namespace {

// A service whose safe mode is forced by answering its names with its own safe-mode host.
struct SafeRow {
  std::string_view host;
  std::span<const std::string_view> names;
  std::string_view prefix;  // any name beginning with it also matches (country sites)
};

constexpr std::string_view googleNames[] = {"google.com"};
constexpr std::string_view youtubeNames[] = {"youtube.com",
                                             "www.youtube.com",
                                             "m.youtube.com",
                                             "youtubei.googleapis.com",
                                             "youtube.googleapis.com",
                                             "www.youtube-nocookie.com"};
constexpr std::string_view bingNames[] = {"bing.com", "www.bing.com"};
constexpr std::string_view duckNames[] = {"duckduckgo.com", "www.duckduckgo.com", "start.duckduckgo.com"};

constexpr SafeRow safeRows[] = {
    {"forcesafesearch.google.com", googleNames, "www.google."},
    {"restrict.youtube.com", youtubeNames, ""},
    {"strict.bing.com", bingNames, ""},
    {"safe.duckduckgo.com", duckNames, ""},
};

constexpr std::array<std::string_view, 7> safeBase = {
    "google.com",           "youtube.com", "youtubei.googleapis.com", "youtube.googleapis.com",
    "youtube-nocookie.com", "bing.com",    "duckduckgo.com",
};

bool matches(const SafeRow& row, std::string_view name) {
  if (std::ranges::find(row.names, name) != row.names.end()) return true;
  return !row.prefix.empty() && name.starts_with(row.prefix);
}

// The filter applies only when present and protection is not paused.
const rules::Family* activeFamily(const rules::Set& set, const rules::State& state) {
  if (!set.family || state.Paused) return nullptr;
  return &*set.family;
}

}  // namespace

Rest FamilyRefuses(const Tables& tables, const rules::Set& set, std::string_view name, const rules::State& state) {
  const rules::Family* family = activeFamily(set, state);
  if (!family) return {};
  const std::string n = NameForm(name);
  if (family->adult && listed(tables.Adult(), n)) return {"Resting: Family filter (adult sites).", true};
  if (family->gambling && listed(tables.Betting(), n)) return {"Resting: Family filter (betting sites).", true};
  return {};
}

std::string SafeName(const rules::Set& set, std::string_view name, const rules::State& state) {
  const rules::Family* family = activeFamily(set, state);
  if (!family || !family->safeSearch) return "";
  const std::string n = NameForm(name);
  for (const auto& row : safeRows) {
    if (matches(row, n)) return std::string(row.host);
  }
  return "";
}

std::vector<std::string> FamilyNames(const Tables& tables, const rules::Set& set, const rules::State& state) {
  std::vector<std::string> out;
  const rules::Family* family = activeFamily(set, state);
  if (!family) return out;
  if (family->adult) out.insert(out.end(), tables.Adult().begin(), tables.Adult().end());
  if (family->gambling) out.insert(out.end(), tables.Betting().begin(), tables.Betting().end());
  if (family->safeSearch) out.insert(out.end(), safeBase.begin(), safeBase.end());
  std::ranges::sort(out);
  return out;
}

bool FamilyOn(const rules::Set& set) {
  return set.family && (set.family->adult || set.family->gambling || set.family->safeSearch);
}

const std::array<std::string_view, 7>& SafeSearchNames() { return safeBase; }

}  // namespace engine::core
