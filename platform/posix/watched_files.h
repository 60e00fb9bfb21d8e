#pragma once

// For tests: the PC's files with every whole-file write kept (path and bytes), and writes
// refused on demand.

#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace platform::posix {

class WatchedFiles final : public platform::Files {
 public:
  explicit WatchedFiles(const platform::Files& disk) : disk_(disk) {}

  mutable std::vector<std::pair<std::string, std::string>> writes;
  bool refuseWrites = false;

  base::Result<platform::FileInfo> Info(std::string_view p, platform::Detail d) const override { return disk_.Info(p, d); }
  base::Result<platform::FileInfo> InfoFollow(std::string_view p) const override { return disk_.InfoFollow(p); }
  base::Result<std::vector<platform::DirEntry>> List(std::string_view p, platform::Detail d) const override {
    return disk_.List(p, d);
  }
  base::Result<std::unique_ptr<platform::FileReader>> Open(std::string_view p) const override { return disk_.Open(p); }
  base::Result<> Delete(std::string_view p) const override { return disk_.Delete(p); }
  base::Result<> RemoveFolder(std::string_view p) const override { return disk_.RemoveFolder(p); }
  base::Result<> MakeFolders(std::string_view p, platform::Access a) const override { return disk_.MakeFolders(p, a); }
  base::Result<> Write(std::string_view p, std::string_view bytes, platform::Access a) const override {
    writes.emplace_back(std::string(p), std::string(bytes));
    if (refuseWrites) return base::Fail("disk full");
    return disk_.Write(p, bytes, a);
  }
  base::Result<> Rename(std::string_view from, std::string_view to) const override { return disk_.Rename(from, to); }
  base::Result<std::string> CreateTemp(std::string_view folder, std::string_view prefix,
                                       std::string_view suffix) const override {
    return disk_.CreateTemp(folder, prefix, suffix);
  }
  base::Result<uint32_t> ExtraAttributes(std::string_view p) const override { return disk_.ExtraAttributes(p); }
  base::Result<> SetAttributes(std::string_view p, uint32_t a) const override { return disk_.SetAttributes(p, a); }

 private:
  const platform::Files& disk_;
};

}  // namespace platform::posix
