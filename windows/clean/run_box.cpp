#include "windows/clean/run_box.h"

#include "platform/winpath.h"

namespace windows::clean {
namespace {

constexpr std::string_view kRunMru = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\RunMRU";
// The value that holds the order of the entries, not an entry itself.
constexpr std::string_view kOrder = "MRUList";
// Explorer ends each entry with this mark.
constexpr std::string_view kMark = "\\1";

}  // namespace

RunBoxAnswer RunBox(const Machine& machine, bool del) {
  RunBoxAnswer answer;
  platform::Registry* registry = machine.registry;
  if (registry == nullptr) return answer;
  constexpr auto hive = platform::Hive::CurrentUser;
  auto names = registry->ValueNames(hive, kRunMru);
  if (!names) return answer;
  for (const auto& name : *names) {
    if (platform::winpath::EqualFold(name, kOrder)) continue;
    auto text = registry->GetText(hive, kRunMru, name);
    if (!text) continue;
    if (text->ends_with(kMark)) text->resize(text->size() - kMark.size());
    answer.entries.push_back(std::move(*text));
  }
  if (del) {
    for (const auto& name : *names) {
      if (auto gone = registry->DeleteValue(hive, kRunMru, name); !gone) answer.error = gone.error();
    }
  }
  return answer;
}

void TallyRunBox(const Places& places, Tally& tally, const ListFn& list) {
  if (!places.runBox) return;
  RunBoxAnswer box = places.runBox(tally.Cleaning());
  if (tally.Cleaning() && box.error) {
    tally.left = static_cast<int64_t>(box.entries.size());
    return;
  }
  tally.files = static_cast<int64_t>(box.entries.size());
  if (list) {
    for (const auto& entry : box.entries) list(entry, 0);
  }
}

}  // namespace windows::clean
