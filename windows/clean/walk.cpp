#include "windows/clean/walk.h"

#include <algorithm>
#include <memory>

#include "windows/clean/cookies.h"
#include "windows/clean/folder_pool.h"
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

// What a list takes from one folder, in the walk's order: a file's row, or the rows of a folder
// below it.
struct Piece {
  std::string path;
  int64_t bytes = 0;
  std::unique_ptr<std::vector<Piece>> below;  // set for a folder

  static Piece Folder() { return Piece{{}, 0, std::make_unique<std::vector<Piece>>()}; }
};

// One folder of a tree a count goes through.
struct FolderJob {
  std::string path;
  int depth = 0;
  std::vector<Piece>* rows = nullptr;  // where its rows go when listing
};

void replay(const std::vector<Piece>& pieces, const ListFn& list) {
  for (const auto& p : pieces) {
    if (p.below) {
      replay(*p.below, list);
    } else {
      list(p.path, p.bytes);
    }
  }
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

bool Tally::takes(const std::string& path, const platform::FileInfo& info, base::Time now, const Root& root) const {
  if (info.type != platform::FileType::Regular || !Old(root, info, now)) return false;
  // A rated photo is kept only where files go for lack of use (old downloads).
  return !(root.unused > base::Duration{0} && Starred(disk_, path));
}

bool Tally::File(const std::string& path, const platform::FileInfo& info, base::Time now, const Root& root) {
  if (!takes(path, info, now, root)) return false;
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
  if (Cleaning() || depth > kMaxDepth) return walk(folder, now, depth, root);
  return countTree(folder, now, depth, root);
}

bool Tally::walk(const std::string& folder, base::Time now, int depth, const Root& root) {
  if (depth > kMaxDepth) return false;
  auto entries = disk_.List(folder);
  if (!entries) return false;
  bool empty = true;
  for (const auto& e : *entries) {
    std::string path = Child(folder, e.name);
    if (!PlainInfo(e.info) || Protected(path)) {
      empty = false;
      continue;
    }
    if (e.info.type == platform::FileType::Folder) {
      bool sub = walk(path, now, depth + 1, root);
      // Old downloads lose files only; their folders stay.
      if (!(sub && Cleaning() && root.unused == base::Duration{0} && disk_.RemoveFolder(path))) empty = false;
      continue;
    }
    if (!File(path, e.info, now, root) || !Cleaning()) empty = false;
  }
  return empty;
}

// The same rules as walk with the run switch off, each folder a job of its own. Only counting,
// a folder is empty when it has no entries at all.
bool Tally::countTree(const std::string& folder, base::Time now, int depth, const Root& root) {
  struct alignas(64) Sum {  // one per thread, each on a cache line of its own
    int64_t bytes = 0;
    int64_t files = 0;
  };
  std::vector<Sum> sums(Workers());
  std::vector<Piece> top;
  bool empty = false;
  auto work = [&](FolderJob& job, std::vector<FolderJob>& below, size_t me) {
    auto entries = disk_.List(job.path);
    if (!entries) return;
    if (job.depth == depth) empty = entries->empty();
    Sum sum;
    for (const auto& e : *entries) {
      std::string path = Child(job.path, e.name);
      if (!PlainInfo(e.info) || Protected(path)) continue;
      if (e.info.type == platform::FileType::Folder) {
        if (job.depth + 1 > kMaxDepth) continue;
        std::vector<Piece>* rows = nullptr;
        if (job.rows != nullptr) rows = job.rows->emplace_back(Piece::Folder()).below.get();
        below.push_back(FolderJob{std::move(path), job.depth + 1, rows});
        continue;
      }
      if (!takes(path, e.info, now, root)) continue;
      sum.bytes += e.info.size;
      ++sum.files;
      if (job.rows != nullptr) job.rows->push_back(Piece{std::move(path), e.info.size, nullptr});
    }
    sums[me].bytes += sum.bytes;
    sums[me].files += sum.files;
  };
  WorkThrough(FolderJob{folder, depth, list_ ? &top : nullptr}, work, sums.size());
  for (const auto& s : sums) {
    bytes += s.bytes;
    files += s.files;
  }
  if (list_) replay(top, list_);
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
