#pragma once

// Files that hand every call on to other Files: a base for a caller that watches or changes
// some of the calls (a test that sees the writes, or swaps a folder just before a delete) and
// leaves the rest as they are.

#include "platform/files.h"

namespace platform {

class ForwardingFiles : public Files {
 public:
  explicit ForwardingFiles(const Files& to) : to_(to) {}

  base::Result<FileInfo> Info(std::string_view path, Detail detail) const override { return to_.Info(path, detail); }
  base::Result<FileInfo> InfoFollow(std::string_view path) const override { return to_.InfoFollow(path); }
  base::Result<std::vector<DirEntry>> List(std::string_view folder, Detail detail) const override {
    return to_.List(folder, detail);
  }
  base::Result<std::unique_ptr<FileReader>> Open(std::string_view path) const override { return to_.Open(path); }
  base::Result<> Delete(std::string_view path) const override { return to_.Delete(path); }
  base::Result<> RemoveFolder(std::string_view path) const override { return to_.RemoveFolder(path); }
  base::Result<> MakeFolders(std::string_view path, Access access) const override {
    return to_.MakeFolders(path, access);
  }
  base::Result<> Write(std::string_view path, std::string_view bytes, Access access,
                       Flush flush = Flush::Cached) const override {
    return to_.Write(path, bytes, access, flush);
  }
  base::Result<> Rename(std::string_view from, std::string_view to, Flush flush = Flush::Cached) const override {
    return to_.Rename(from, to, flush);
  }
  base::Result<> Replace(std::string_view from, std::string_view to, std::string_view backup,
                         Flush flush = Flush::Cached) const override {
    return to_.Replace(from, to, backup, flush);
  }
  base::Result<std::string> CreateTemp(std::string_view folder, std::string_view prefix,
                                       std::string_view suffix) const override {
    return to_.CreateTemp(folder, prefix, suffix);
  }
  base::Result<uint32_t> ExtraAttributes(std::string_view path) const override { return to_.ExtraAttributes(path); }
  base::Result<> SetAttributes(std::string_view path, uint32_t attributes) const override {
    return to_.SetAttributes(path, attributes);
  }

 protected:
  const Files& to_;
};

}  // namespace platform
