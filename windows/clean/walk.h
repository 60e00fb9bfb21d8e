#pragma once

// The one walk behind counting, listing and cleaning a kind.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "platform/files.h"
#include "windows/clean/plan.h"
#include "windows/clean/read_ahead.h"

namespace windows::clean {

// Folders deeper than this below a location are neither read nor removed.
inline constexpr int kMaxDepth = 40;

using ListFn = std::function<void(std::string_view path, int64_t bytes)>;

// The running record of one kind's walk.
class Tally {
 public:
  Tally(const platform::Files& disk, bool run, ListFn list, const std::vector<std::string>& protectedFolders);

  // One folder tree; answers whether the folder is empty now. A walk that only counts reads
  // the folders on several threads; the files are taken in the same order all the same.
  bool Walk(const std::string& folder, base::Time now, int depth, const Root& root);
  // One candidate file; answers whether it was counted (and, when running, removed).
  bool File(const std::string& path, const platform::FileInfo& info, base::Time now, const Root& root);
  bool Protected(std::string_view cleanPath) const;

  int64_t bytes = 0;
  int64_t files = 0;
  int64_t left = 0;
  int64_t rows = 0;
  bool run = false;
  std::function<base::Result<>(std::string_view)> remove;  // absent: delete for good

 private:
  bool walk(const std::string& folder, base::Time now, int depth, const Root& root, ReadAhead* ahead);

  const platform::Files& disk_;
  ListFn list_;
  std::vector<std::string> protected_;  // clean form
};

// Resolves the kind's locations into the tally.
void Count(const Plan& plan, Tally& tally, base::Time now, const Places& places);
// The kind's Item with its four counters, counted or cleaned.
Item Do(const Plan& plan, const Places& places, base::Time now, bool run, const ListFn& list);

}  // namespace windows::clean
