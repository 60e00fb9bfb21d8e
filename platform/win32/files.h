#pragma once

// The files facility on the Win32 API. Every path is opened as itself (a reparse point as
// the link it is) unless a call says it follows links; removing opens the path one folder at
// a time from the volume's root, each relative to the one before (file_walk.h). Attribute
// data is the file system's own, read with every listing at no extra cost.

#include "platform/files.h"

namespace platform::win32 {

class Win32Files final : public platform::Files {
 public:
  base::Result<FileInfo> Info(std::string_view path, Detail detail = Detail::Basic) const override;
  base::Result<FileInfo> InfoFollow(std::string_view path) const override;
  base::Result<std::vector<DirEntry>> List(std::string_view folder, Detail detail = Detail::Basic) const override;
  base::Result<std::unique_ptr<FileReader>> Open(std::string_view path) const override;
  base::Result<> Delete(std::string_view path) const override;
  base::Result<> RemoveFolder(std::string_view path) const override;
  base::Result<> MakeFolders(std::string_view path, Access access = Access::Usual) const override;
  base::Result<> Write(std::string_view path, std::string_view bytes, Access access = Access::Usual,
                       Flush flush = Flush::Cached) const override;
  base::Result<> Rename(std::string_view from, std::string_view to, Flush flush = Flush::Cached) const override;
  base::Result<> Replace(std::string_view from, std::string_view to, std::string_view backup,
                         Flush flush = Flush::Cached) const override;
  base::Result<std::string> CreateTemp(std::string_view folder, std::string_view prefix,
                                       std::string_view suffix) const override;
  base::Result<uint32_t> ExtraAttributes(std::string_view path) const override;
  base::Result<> SetAttributes(std::string_view path, uint32_t attributes) const override;
};

}  // namespace platform::win32
