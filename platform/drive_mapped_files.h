#pragma once

// Files whose drives (C:, or several) are folders elsewhere: a path on such a drive is cleaned
// (".." stops at the drive's root, as Windows has it) and put under its folder before other Files
// see it; a path on any other volume, or one that is not a full path, is refused and reaches
// nothing. For tests that must never touch the machine's own drives.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/winpath.h"

namespace platform {

class DriveMappedFiles final : public Files {
 public:
  // drive is a drive ("C:"); folder is a full path in the form the inner Files take.
  DriveMappedFiles(const Files& to, std::string drive, std::string folder)
      : DriveMappedFiles(to, {{std::move(drive), std::move(folder)}}) {}
  // Each drive onto its own folder.
  DriveMappedFiles(const Files& to, std::vector<std::pair<std::string, std::string>> drives) : to_(to) {
    for (auto& [drive, folder] : drives) drives_.push_back({std::move(drive), winpath::Clean(folder)});
  }

  // The inner path of a path on one of the drives.
  base::Result<std::string> Inner(std::string_view path) const {
    if (winpath::IsAbs(path)) {
      for (const auto& [drive, folder] : drives_) {
        if (!winpath::EqualFold(winpath::Volume(path), drive)) continue;
        std::string rest = winpath::Clean(path).substr(drive.size() + 1);
        return rest.empty() ? folder : folder + "\\" + rest;
      }
    }
    return base::Fail(std::string(path) + ": not on a mapped drive");
  }
  // The drive's path of an inner path under one of the folders.
  base::Result<std::string> Outer(std::string_view inner) const {
    std::string clean = winpath::Clean(inner);
    for (const auto& [drive, folder] : drives_) {
      bool under =
          winpath::HasPrefixFold(clean, folder) && (clean.size() == folder.size() || clean[folder.size()] == '\\');
      if (under) return drive + (clean.size() == folder.size() ? "\\" : clean.substr(folder.size()));
    }
    return base::Fail(std::string(inner) + ": not under a mapped drive's folder");
  }

  base::Result<FileInfo> Info(std::string_view path, Detail detail) const override {
    return on(path, [&](const std::string& p) { return to_.Info(p, detail); });
  }
  base::Result<FileInfo> InfoFollow(std::string_view path) const override {
    return on(path, [&](const std::string& p) { return to_.InfoFollow(p); });
  }
  base::Result<std::vector<DirEntry>> List(std::string_view folder, Detail detail) const override {
    return on(folder, [&](const std::string& p) { return to_.List(p, detail); });
  }
  base::Result<std::unique_ptr<FileReader>> Open(std::string_view path) const override {
    return on(path, [&](const std::string& p) { return to_.Open(p); });
  }
  base::Result<> Delete(std::string_view path) const override {
    return on(path, [&](const std::string& p) { return to_.Delete(p); });
  }
  base::Result<> RemoveFolder(std::string_view path) const override {
    return on(path, [&](const std::string& p) { return to_.RemoveFolder(p); });
  }
  base::Result<> MakeFolders(std::string_view path, Access access) const override {
    return on(path, [&](const std::string& p) { return to_.MakeFolders(p, access); });
  }
  base::Result<> Write(std::string_view path, std::string_view bytes, Access access,
                       Flush flush = Flush::Cached) const override {
    return on(path, [&](const std::string& p) { return to_.Write(p, bytes, access, flush); });
  }
  base::Result<> Rename(std::string_view from, std::string_view to, Flush flush = Flush::Cached) const override {
    auto target = Inner(to);
    if (!target) return base::Fail(target.error());
    return on(from, [&](const std::string& p) { return to_.Rename(p, *target, flush); });
  }
  base::Result<> Replace(std::string_view from, std::string_view to, std::string_view backup,
                         Flush flush = Flush::Cached) const override {
    auto target = Inner(to);
    if (!target) return base::Fail(target.error());
    auto kept = Inner(backup);
    if (!kept) return base::Fail(kept.error());
    return on(from, [&](const std::string& p) { return to_.Replace(p, *target, *kept, flush); });
  }
  base::Result<std::string> CreateTemp(std::string_view folder, std::string_view prefix,
                                       std::string_view suffix) const override {
    auto made = on(folder, [&](const std::string& p) { return to_.CreateTemp(p, prefix, suffix); });
    if (!made) return made;
    return Outer(*made);
  }
  base::Result<uint32_t> ExtraAttributes(std::string_view path) const override {
    return on(path, [&](const std::string& p) { return to_.ExtraAttributes(p); });
  }
  base::Result<> SetAttributes(std::string_view path, uint32_t attributes) const override {
    return on(path, [&](const std::string& p) { return to_.SetAttributes(p, attributes); });
  }

 private:
  // The call on the path's inner form, or the refusal of a path off the drive.
  template <typename Call>
  auto on(std::string_view path, Call call) const -> decltype(call(std::string())) {
    auto inner = Inner(path);
    if (!inner) return base::Fail(inner.error());
    return call(*inner);
  }

  struct mapping {
    std::string drive, folder;
  };
  const Files& to_;
  std::vector<mapping> drives_;
};

}  // namespace platform
