#include "windows/clean/walk.h"

#include <algorithm>

#include "windows/clean/cookies.h"
#include "windows/clean/protect.h"
#include "windows/clean/safety.h"
#include "windows/clean/starred.h"

namespace windows::clean {
namespace {

// The disk of a Places that names none: every path is missing, so nothing is counted or removed.
class NoDisk final : public platform::Files {
 public:
  base::Result<platform::FileInfo> Info(std::string_view, platform::Detail) const override { return missing(); }
  base::Result<platform::FileInfo> InfoFollow(std::string_view) const override { return missing(); }
  base::Result<std::vector<platform::DirEntry>> List(std::string_view, platform::Detail) const override {
    return missing();
  }
  base::Result<std::unique_ptr<platform::FileReader>> Open(std::string_view) const override { return missing(); }
  base::Result<> Delete(std::string_view) const override { return missing(); }
  base::Result<> RemoveFolder(std::string_view) const override { return missing(); }
  base::Result<> MakeFolders(std::string_view, platform::Access) const override { return missing(); }
  base::Result<> Write(std::string_view, std::string_view, platform::Access, platform::Flush) const override {
    return missing();
  }
  base::Result<> Rename(std::string_view, std::string_view, platform::Flush) const override { return missing(); }
  base::Result<> Replace(std::string_view, std::string_view, std::string_view, platform::Flush) const override {
    return missing();
  }
  base::Result<std::string> CreateTemp(std::string_view, std::string_view, std::string_view) const override {
    return missing();
  }
  base::Result<uint32_t> ExtraAttributes(std::string_view) const override { return missing(); }
  base::Result<> SetAttributes(std::string_view, uint32_t) const override { return missing(); }

 private:
  static std::unexpected<base::Error> missing() { return base::Fail(base::NotFound("no disk")); }
};

// The database a side file belongs to: its path without "-journal", "-wal" or "-shm".
std::string_view databaseOf(std::string_view side) {
  for (std::string_view suffix : {"-journal", "-wal", "-shm"}) {
    if (side.ends_with(suffix)) return side.substr(0, side.size() - suffix.size());
  }
  return {};
}

bool tookDatabase(const std::vector<std::string>& taken, std::string_view side) {
  std::string_view database = databaseOf(side);
  return !database.empty() && std::find(taken.begin(), taken.end(), database) != taken.end();
}

}  // namespace

const platform::Files& DiskOf(const Places& places) {
  static const NoDisk none;
  return places.disk != nullptr ? *places.disk : none;
}

Tally::Tally(const platform::Files& disk, Act act_, ListFn list, const std::vector<std::string>& protectedFolders)
    : act(act_), disk_(disk), list_(std::move(list)), protected_(CleanFolders(protectedFolders)) {}

bool Tally::Protected(std::string_view cleanPath) const {
  return !protected_.empty() && UnderClean(cleanPath, protected_);
}

bool Tally::File(const std::string& path, const platform::FileInfo& info, base::Time now, const Root& root) {
  if (info.type != platform::FileType::Regular || !Old(root, info, now)) return false;
  // A rated photo is kept only where files go for lack of use (old downloads).
  if (root.unused > base::Duration{0} && Starred(disk_, path)) return false;
  if (Cleaning()) {
    auto done = remove ? remove(path) : disk_.Delete(path);
    if (!done) {
      ++left;
      return false;
    }
  } else if (list_) {
    list_(path, info.size);
  }
  bytes += info.size;
  ++files;
  return true;
}

bool Tally::Walk(const std::string& folder, base::Time now, int depth, const Root& root) {
  if (Cleaning() || depth > kMaxDepth) return walk(folder, now, depth, root, nullptr);
  ReadAhead ahead([&](const std::string& f) { return disk_.List(f); },
                  [&](const std::string& f, int below) { return depth + below <= kMaxDepth && !Protected(f); }, folder);
  return walk(folder, now, depth, root, &ahead);
}

bool Tally::walk(const std::string& folder, base::Time now, int depth, const Root& root, ReadAhead* ahead) {
  if (depth > kMaxDepth) return false;
  auto entries = ahead != nullptr ? ahead->Take(folder) : disk_.List(folder);
  if (!entries) return false;
  bool empty = true;
  for (const auto& e : *entries) {
    std::string path = Child(folder, e.name);
    if (!PlainInfo(e.info) || Protected(path)) {
      empty = false;
      continue;
    }
    if (e.info.type == platform::FileType::Folder) {
      bool sub = walk(path, now, depth + 1, root, ahead);
      // Old downloads lose files only; their folders stay.
      if (!(sub && Cleaning() && root.unused == base::Duration{0} && disk_.RemoveFolder(path))) empty = false;
      continue;
    }
    if (!File(path, e.info, now, root) || !Cleaning()) empty = false;
  }
  return empty;
}

void Count(const Plan& plan, Tally& tally, base::Time now, const Places& places) {
  const platform::Files& disk = DiskOf(places);
  std::vector<std::string> taken;  // the files of this kind taken so far, for their side files
  for (const auto& root : plan.roots) {
    if (!root.dir.empty()) {
      for (const auto& match : Expand(disk, root.dir)) {
        auto info = Plain(disk, match);
        if (!info || info->type != platform::FileType::Folder || tally.Protected(match)) continue;
        tally.Walk(match, now, 0, root);
      }
      continue;
    }
    for (const auto& match : Expand(disk, root.file)) {
      auto info = Plain(disk, match);
      if (!info || info->type != platform::FileType::Regular || tally.Protected(match)) continue;
      // Without its journal or write-ahead log a database that stays loses what it holds: a side
      // file goes only together with its database.
      if (root.side && !tookDatabase(taken, match)) continue;
      if (!places.Keep.empty() && tally.Cleaning() && !root.cookies.empty()) {
        auto rows = ThinKept(places, match, root.cookies);
        if (rows) {
          tally.rows += *rows;
        } else {
          ++tally.left;
        }
        continue;
      }
      if (tally.File(match, *info, now, root) && !root.side) taken.push_back(match);
    }
  }
}

}  // namespace windows::clean
