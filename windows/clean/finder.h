#pragma once

// The file finder: the biggest files and groups of identical files, for the user to pick from.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/files.h"
#include "windows/clean/item.h"

namespace windows::clean {

// Files one search reads at most, across all its start folders.
inline constexpr int64_t kSearchBudget = 400000;
inline constexpr int64_t kBigFloor = 104857600;  // 100 MiB
inline constexpr size_t kBigRows = 50;
inline constexpr int64_t kDuplicateFloor = 4096;
inline constexpr size_t kMaxGroups = 200;

// May be called from several threads at once.
using SkipFn = std::function<bool(const std::string& folder)>;
using VisitFn = std::function<void(const std::string& path, const platform::FileInfo& info)>;
// A file's content sum; may be called from several threads at once.
using SumFn = std::function<base::Result<std::string>(std::string_view path)>;

// Walks a tree for a search: links and unreadable entries passed over, folders the skip test
// names not entered, online-only files never visited, every file taking one from the budget.
// Files below floor are not visited either, and their attributes are not read. The folders
// are read on several threads; visit is called on the caller's, in the walk's order.
void Each(const platform::Files& disk, const std::string& folder, const SkipFn& skip, const VisitFn& visit,
          int64_t& budget, int depth, int64_t floor = 0);

// The biggest files of at least floor bytes below start, largest first. A folder equal to one
// of skip is passed over, and nothing is searched when start itself lies in one of them.
std::vector<FileRow> Big(const platform::Files& disk, std::string_view start, const std::vector<std::string>& skip,
                         int64_t floor, size_t limit);

// Groups of identical files of at least floor bytes below the start folders, those with most
// space to win first. Nothing below a protected folder is read.
std::vector<Group> Duplicates(const platform::Files& disk, const std::vector<std::string>& starts, int64_t floor,
                              const SumFn& sum, const std::vector<std::string>& protectedFolders);

// The SHA-256 of the file's whole content as 64 lower-case hexadecimal digits.
base::Result<std::string> Sum(const platform::Files& disk, std::string_view path);

}  // namespace windows::clean
