#pragma once

// The one walk behind counting, listing and cleaning a kind: its folder trees and files, with
// the path-safety, age, star and protection rules applied to every file it meets.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "platform/files.h"
#include "windows/clean/plan.h"

namespace windows::clean {

// Folders deeper than this below a location are neither read nor removed.
inline constexpr int kMaxDepth = 40;

// What a walk does with the files it takes: count them (and list them when asked), or remove them.
enum class Act { Count, Clean };

// The running record of one kind's walk.
class Tally {
 public:
  Tally(const platform::Files& disk, Act act, ListFn list, const std::vector<std::string>& protectedFolders);

  // One folder tree; answers whether the folder is empty now. A walk that only counts goes
  // through the folders on several threads; the counters come out the same, and a list gets
  // its files in the same order, as when one thread walks the tree.
  bool Walk(const std::string& folder, base::Time now, int depth, const Root& root);
  // One candidate file; answers whether it was counted (and, when cleaning, removed).
  bool File(const std::string& path, const platform::FileInfo& info, base::Time now, const Root& root);
  bool Protected(std::string_view cleanPath) const;
  bool Cleaning() const { return act == Act::Clean; }

  int64_t bytes = 0;
  int64_t files = 0;
  int64_t left = 0;
  int64_t rows = 0;
  Act act = Act::Count;
  std::function<base::Result<>(std::string_view)> remove;  // absent: delete for good

 private:
  bool walk(const std::string& folder, base::Time now, int depth, const Root& root);
  bool countTree(const std::string& folder, base::Time now, int depth, const Root& root);
  // Whether a plain file counts: the file's own rules, without the counters.
  bool takes(const std::string& path, const platform::FileInfo& info, base::Time now, const Root& root) const;

  const platform::Files& disk_;
  ListFn list_;
  std::vector<std::string> protected_;  // clean form
};

// The disk of the places; one on which every path is missing when they name none.
const platform::Files& DiskOf(const Places& places);
// Resolves the kind's locations into the tally.
void Count(const Plan& plan, Tally& tally, base::Time now, const Places& places);

}  // namespace windows::clean
