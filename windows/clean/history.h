#pragma once

// The user's last cleans, newest first, kept in history.json in a folder the caller names.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "base/json_fields.h"
#include "base/time.h"
#include "platform/files.h"
#include "windows/clean/item.h"
#include "windows/clean/plan.h"

namespace windows::clean {

inline constexpr size_t kMaxHistory = 50;

// One clean in the history.
struct Entry {
  int64_t When = 0;                                           // Unix seconds
  int64_t Freed = 0;                                          // bytes freed by the kinds that cleaned something
  base::List<std::string> Kinds{std::vector<std::string>{}};  // their names, in result order; never null
  base::List<std::string> IDs{std::vector<std::string>{}};    // their ids, in the same order; never null
  int64_t Cost = 0;                                           // bytes of those kinds whose data is downloaded again
  base::List<std::string> Programs;  // the programs that download it again, distinct, in kind order
  bool Scheduled = false;            // the scheduled safe clean
  std::string Words;                 // the result paragraph shown to the user

  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    return std::tuple{Field("when", &Entry::When),
                      Field("freed", &Entry::Freed),
                      Field("kinds", &Entry::Kinds),
                      Field("ids", &Entry::IDs),
                      Field("cost", &Entry::Cost),
                      Field("programs", &Entry::Programs, Omit::Empty),
                      Field("scheduled", &Entry::Scheduled, Omit::Empty),
                      Field("words", &Entry::Words, Omit::Empty)};
  }
};

// The history entry of a clean: plans are those of every kind (user and Windows), items the
// clean's results.
Entry Record(const std::vector<Plan>& plans, const std::vector<Item>& items, base::Time when, bool scheduled,
             std::string words);

// The entries of history.json, newest first; none when the file is missing or damaged.
std::vector<Entry> History(const platform::Files& files, std::string_view folder);

// Adds the entry, keeps the newest 50 and writes history.json.
base::Result<> Remember(const platform::Files& files, std::string_view folder, Entry entry);

}  // namespace windows::clean
