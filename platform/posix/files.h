#pragma once

// The files facility on the stand-in PC's real folders. A symbolic link stands for a
// junction or any other reparse point. Attribute bits that no Linux file type implies
// (hidden, system, offline, recall on access) are kept in the extended attribute
// user.corvane.attributes; a name starting with "." also reads as hidden.

#include "platform/files.h"
#include "platform/stand_in_pc.h"

namespace platform::posix {

class PosixFiles final : public platform::Files {
 public:
  explicit PosixFiles(StandInPc pc) : pc_(std::move(pc)) {}

  base::Result<FileInfo> Info(std::string_view path, Detail detail) const override;
  base::Result<FileInfo> InfoFollow(std::string_view path) const override;
  base::Result<std::vector<DirEntry>> List(std::string_view folder, Detail detail) const override;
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

  const StandInPc& Pc() const { return pc_; }

 private:
  StandInPc pc_;
};

}  // namespace platform::posix
