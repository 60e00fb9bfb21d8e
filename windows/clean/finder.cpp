#include "windows/clean/finder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <map>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "base/encoding.h"
#include "base/sha256_stream.h"
#include "platform/winpath.h"
#include "windows/clean/fingerprint.h"
#include "windows/clean/protect.h"
#include "windows/clean/read_ahead.h"
#include "windows/clean/safety.h"
#include "windows/clean/starred.h"

namespace windows::clean {
namespace {

namespace wp = platform::winpath;

constexpr int kMaxSearchDepth = 40;
// On the stack: a duplicate search sums many small files, and a buffer from the heap this
// size would be mapped, zeroed and unmapped for each one.
constexpr size_t kReadChunk = 1 << 16;
// What files of one size are first compared by before they are summed.
constexpr size_t kHeadBlock = 4096;

bool bySizeThenPath(const FileRow& a, const FileRow& b) {
  return a.Bytes != b.Bytes ? a.Bytes > b.Bytes : a.Path < b.Path;
}

FileRow rowOf(const std::string& path, const platform::FileInfo& info) {
  return FileRow{path, info.size, info.changed.Unix(), false};
}

bool searchable(const platform::Files& disk, const std::string& start) {
  if (start.empty() || !PlainParents(disk, start)) return false;
  auto info = Plain(disk, start);
  return info && info->type == platform::FileType::Folder;
}

// Answers read(path) for every row, a few rows at a time on several threads: reading files is
// what a duplicate search spends its time on. A failed read leaves its answer empty.
template <typename T, typename ReadFn>
std::vector<std::optional<T>> readAll(const std::vector<const FileRow*>& rows, const ReadFn& read) {
  std::vector<std::optional<T>> answers(rows.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < rows.size(); i = next++) {
      auto a = read(rows[i]->Path);
      if (a) answers[i] = std::move(*a);
    }
  };
  size_t threads = std::min(Workers(), rows.size() / 8 + 1);
  {
    std::vector<std::jthread> pool;
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
  }
  return answers;
}

// The rows whose size and fingerprint of their first `limit` bytes another row shares. Files
// of one size whose fingerprints differ cannot be equal, so they need no sum; a row whose file
// cannot be read drops out, as its sum would fail.
std::vector<const FileRow*> sharing(const platform::Files& disk, const std::vector<const FileRow*>& rows,
                                    size_t limit) {
  auto prints = readAll<uint64_t>(rows, [&](const std::string& path) { return Fingerprint(disk, path, limit); });
  std::map<std::pair<int64_t, uint64_t>, int> count;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (prints[i]) ++count[{rows[i]->Bytes, *prints[i]}];
  }
  std::vector<const FileRow*> kept;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (prints[i] && count[{rows[i]->Bytes, *prints[i]}] > 1) kept.push_back(rows[i]);
  }
  return kept;
}

// The rows that may have a copy: those of a size that more than one file has, first compared
// by their first block, then those that agree there by their whole content.
std::vector<const FileRow*> sumCandidates(const platform::Files& disk,
                                          const std::map<int64_t, std::vector<FileRow>>& bySize) {
  std::vector<const FileRow*> sameSize;
  for (const auto& [size, rows] : bySize) {
    if (rows.size() < 2) continue;
    for (const auto& r : rows) sameSize.push_back(&r);
  }
  return sharing(disk, sharing(disk, sameSize, kHeadBlock), std::numeric_limits<size_t>::max());
}

}  // namespace

int64_t Group::Extras() const {
  int64_t n = 0;
  for (size_t i = 1; i < Rows.size(); ++i) n += Rows[i].Star ? 0 : 1;
  return n;
}

namespace {

void each(ReadAhead& ahead, const std::string& folder, const SkipFn& skip, const VisitFn& visit, int64_t& budget,
          int depth, int64_t floor) {
  if (depth > kMaxSearchDepth || budget <= 0) return;
  auto entries = ahead.Take(folder);
  if (!entries) return;
  for (auto& e : *entries) {
    if (!PlainInfo(e.info)) continue;
    if (e.info.type == platform::FileType::Folder) {
      std::string path = Child(folder, e.name);
      if (!(skip && skip(path))) each(ahead, path, skip, visit, budget, depth + 1, floor);
      continue;
    }
    if (--budget <= 0) return;
    if (e.info.type != platform::FileType::Regular || e.info.size < floor) continue;
    if (!e.info.hasAttributes) continue;  // its attribute data could not be read
    if (!OnlineOnly(e.info)) visit(Child(folder, e.name), e.info);
  }
}

}  // namespace

void Each(const platform::Files& disk, const std::string& folder, const SkipFn& skip, const VisitFn& visit,
          int64_t& budget, int depth, int64_t floor) {
  if (depth > kMaxSearchDepth || budget <= 0) return;
  // The attribute data is read only for files a search keeps: one more look per file.
  auto list = [&](const std::string& f) -> ReadAhead::Listing {
    auto entries = disk.List(f);
    if (!entries) return entries;
    for (auto& e : *entries) {
      if (e.info.type != platform::FileType::Regular || e.info.size < floor || !PlainInfo(e.info)) continue;
      auto extra = disk.ExtraAttributes(Child(f, e.name));
      e.info.hasAttributes = extra.has_value();
      if (extra && *extra != 0) e.info.attributes = (e.info.attributes & ~platform::kAttrNormal) | *extra;
    }
    return entries;
  };
  auto enter = [&](const std::string& f, int below) { return depth + below <= kMaxSearchDepth && !(skip && skip(f)); };
  ReadAhead ahead(list, enter, folder);
  each(ahead, folder, skip, visit, budget, depth, floor);
}

std::vector<FileRow> Big(const platform::Files& disk, std::string_view startText, const std::vector<std::string>& skip,
                         int64_t floor, size_t limit) {
  std::string start = startText.empty() ? std::string() : wp::Clean(startText);
  if (start.empty() || !PlainParents(disk, start)) return {};
  std::vector<std::string> skipClean = CleanFolders(skip);
  // A skipped folder that holds the start folder keeps the whole search out.
  if (UnderClean(start, skipClean)) return {};
  std::vector<FileRow> rows;
  int64_t budget = kSearchBudget;
  Each(
      disk, start,
      [&](const std::string& folder) {
        return std::any_of(skipClean.begin(), skipClean.end(),
                           [&](const std::string& s) { return wp::EqualFold(folder, s); });
      },
      [&](const std::string& path, const platform::FileInfo& info) {
        if (info.size >= floor) rows.push_back(rowOf(path, info));
      },
      budget, 0, floor);
  std::sort(rows.begin(), rows.end(), bySizeThenPath);
  if (rows.size() > limit) rows.resize(limit);
  for (auto& row : rows) row.Star = Starred(disk, row.Path);
  return rows;
}

std::vector<Group> Duplicates(const platform::Files& disk, const std::vector<std::string>& starts, int64_t floor,
                              const SumFn& sum, const std::vector<std::string>& protectedFolders) {
  std::vector<std::string> guarded = CleanFolders(protectedFolders);
  std::unordered_set<std::string> seen;
  std::map<int64_t, std::vector<FileRow>> bySize;
  int64_t budget = kSearchBudget;
  for (const auto& startText : starts) {
    if (startText.empty()) continue;
    std::string start = wp::Clean(startText);
    if (!searchable(disk, start) || UnderClean(start, guarded)) continue;
    Each(
        disk, start, [&](const std::string& folder) { return UnderClean(folder, guarded); },
        [&](const std::string& path, const platform::FileInfo& info) {
          if (info.size < floor) return;
          if (!seen.insert(wp::Lower(path)).second) return;
          bySize[info.size].push_back(rowOf(path, info));
        },
        budget, 0, floor);
  }

  std::vector<const FileRow*> candidates = sumCandidates(disk, bySize);
  auto sums = readAll<std::string>(candidates, sum);
  std::map<std::pair<int64_t, std::string>, std::vector<FileRow>> bySum;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (sums[i]) bySum[{candidates[i]->Bytes, std::move(*sums[i])}].push_back(*candidates[i]);
  }

  std::vector<const FileRow*> members;
  for (const auto& [key, same] : bySum) {
    if (same.size() < 2) continue;
    for (const auto& r : same) members.push_back(&r);
  }
  // Starred reads up to 256 KiB of each photo, so the members are looked at a few at a time too.
  auto stars =
      readAll<bool>(members, [&](const std::string& path) { return std::optional<bool>(Starred(disk, path)); });
  size_t at = 0;
  std::vector<Group> groups;
  for (auto& [key, same] : bySum) {
    if (same.size() < 2) continue;
    for (auto& r : same) r.Star = *stars[at++];
    std::sort(same.begin(), same.end(), [](const FileRow& a, const FileRow& b) {
      if (a.Star != b.Star) return a.Star;
      if (a.When != b.When) return a.When < b.When;
      return a.Path < b.Path;
    });
    Group g;
    g.Bytes = key.first;
    g.Rows = std::move(same);
    groups.push_back(std::move(g));
  }
  std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
    int64_t wa = a.Bytes * a.Extras(), wb = b.Bytes * b.Extras();
    if (wa != wb) return wa > wb;
    return a.Rows.front().Path < b.Rows.front().Path;
  });
  if (groups.size() > kMaxGroups) groups.resize(kMaxGroups);
  return groups;
}

base::Result<std::string> Sum(const platform::Files& disk, std::string_view path) {
  auto reader = disk.Open(path);
  if (!reader) return base::Fail(reader.error());
  base::Sha256Stream hash;
  std::array<char, kReadChunk> buf;
  for (;;) {
    auto n = (*reader)->Read(buf);
    if (!n) return base::Fail(n.error());
    if (*n == 0) break;
    hash.Update(std::string_view(buf.data(), *n));
  }
  return base::HexEncode(base::AsView(hash.Final()));
}

}  // namespace windows::clean
