#include "windows/clean/history.h"

#include <algorithm>
#include <utility>

#include "windows/clean/save.h"

namespace windows::clean {
namespace {

constexpr std::string_view kHistoryFile = "history.json";

const Item* resultFor(const std::vector<Item>& items, std::string_view id) {
  for (const auto& item : items) {
    if (item.ID == id && (item.Files > 0 || item.Rows > 0)) return &item;
  }
  return nullptr;
}

const Plan* planFor(const std::vector<Plan>& plans, std::string_view id) {
  for (const auto& plan : plans) {
    if (plan.ID == id) return &plan;
  }
  return nullptr;
}

bool downloadsAgain(const Plan* plan) { return plan != nullptr && plan->Cost == "download"; }

// Newest first; entries of the same time keep their order.
void newestFirst(std::vector<Entry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.When > b.When; });
}

}  // namespace

Entry Record(const std::vector<Plan>& plans, const std::vector<Item>& items, base::Time when, bool scheduled,
             std::string words) {
  Entry e;
  e.When = when.Unix();
  e.Scheduled = scheduled;
  e.Words = std::move(words);
  for (const auto& item : items) {
    if (item.Files == 0 && item.Rows == 0) continue;
    e.Freed += item.Bytes;
    e.Kinds.push_back(item.Name);
    e.IDs.push_back(item.ID);
    if (downloadsAgain(planFor(plans, item.ID))) e.Cost += item.Bytes;
  }
  for (const auto& plan : plans) {
    if (!downloadsAgain(&plan) || resultFor(items, plan.ID) == nullptr) continue;
    for (const auto& program : plan.Programs) {
      if (std::find(e.Programs.begin(), e.Programs.end(), program) == e.Programs.end()) e.Programs.push_back(program);
    }
  }
  return e;
}

std::vector<Entry> History(const platform::Files& files, std::string_view folder) {
  auto text = Load(files, folder, kHistoryFile);
  if (!text) return {};
  auto decoded = base::json::Decode<base::List<Entry>>(*text);
  if (!decoded) return {};
  std::vector<Entry> entries(std::make_move_iterator(decoded->begin()), std::make_move_iterator(decoded->end()));
  // An entry read with a null list still writes it back as an empty one.
  for (auto& e : entries) {
    e.Kinds.Make();
    e.IDs.Make();
  }
  newestFirst(entries);
  return entries;
}

base::Result<> Remember(const platform::Files& files, std::string_view folder, Entry entry) {
  std::vector<Entry> entries;
  entries.push_back(std::move(entry));
  for (auto& old : History(files, folder)) entries.push_back(std::move(old));
  newestFirst(entries);
  if (entries.size() > kMaxHistory) entries.resize(kMaxHistory);
  return Save(files, folder, kHistoryFile, base::List<Entry>(std::move(entries)));
}

}  // namespace windows::clean
