#pragma once

// Files on a disk whose power can be cut, for tests of what a save leaves behind. Every change
// goes to the system's cache first and reaches the disk only as platform/files.h lets it:
//  - a file's bytes are on the disk once a write flushed them; a file never flushed holds
//    nothing there, and one written again since its flush holds nothing there once the file
//    system has recorded its truncation;
//  - folder entries (a file or folder made, renamed or deleted) and truncations are recorded in
//    the order they were made, as a file system's journal writes them out, and are certainly on
//    the disk only up to the last flushed rename: after a cut the disk holds them as they stood
//    at any moment from then until the cut.
// Each change and each flush is one step. CutAfter(n) lets n more steps happen and then takes
// the power away: the step that finds it gone fails with the call it belongs to, and every
// later call fails too. AfterCut gives every disk the cut can have left.
//
// Paths are Windows paths on drive C:, whose root is always there; case is ignored as Windows
// ignores it. Links and attribute bits are not modelled, and access rights are kept only as
// given.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace platform::model {

class PowerCutFiles final : public Files {
 public:
  PowerCutFiles();

  base::Result<FileInfo> Info(std::string_view path, Detail detail = Detail::Basic) const override;
  base::Result<FileInfo> InfoFollow(std::string_view path) const override;
  base::Result<std::vector<DirEntry>> List(std::string_view folder, Detail detail = Detail::Basic) const override;
  base::Result<std::unique_ptr<FileReader>> Open(std::string_view path) const override;
  base::Result<> Delete(std::string_view path) const override;
  base::Result<> RemoveFolder(std::string_view path) const override;
  base::Result<> MakeFolders(std::string_view path, Access access = Access::Usual) const override;
  base::Result<> Write(std::string_view path, std::string_view bytes, Access access = Access::Usual,
                       platform::Flush flush = platform::Flush::Cached) const override;
  base::Result<> Rename(std::string_view from, std::string_view to,
                        platform::Flush flush = platform::Flush::Cached) const override;
  base::Result<> Replace(std::string_view from, std::string_view to, std::string_view backup,
                         platform::Flush flush = platform::Flush::Cached) const override;
  base::Result<std::string> CreateTemp(std::string_view folder, std::string_view prefix,
                                       std::string_view suffix) const override;
  base::Result<uint32_t> ExtraAttributes(std::string_view path) const override;
  base::Result<> SetAttributes(std::string_view path, uint32_t attributes) const override;

  // The power goes after this many more steps (0: before the next one).
  void CutAfter(size_t steps);
  // Steps taken so far.
  size_t Steps() const;
  bool PowerLost() const;
  // Every disk that a cut at this moment can leave, each with the power back and all it holds
  // on the disk; the first is the one whose journal reached the disk least far.
  std::vector<std::unique_ptr<PowerCutFiles>> AfterCut() const;

 private:
  struct Node {
    std::string cached;  // what a read sees now
    std::string onDisk;  // what the last flush put on the disk
    // The journal entry that recorded the file's truncation since its last flush, if any.
    std::optional<size_t> truncated;
    Access access = Access::Usual;
  };
  struct Entry {
    std::string path;  // as given
    bool folder = false;
    size_t node = 0;  // a file's
  };
  using Tree = std::map<std::string, Entry>;  // by the lower-case clean path

  base::Result<> step() const;
  Tree& record() const;  // a new journal entry, a copy of the last, to change
  const Tree& now() const { return journal_.back(); }
  const Entry* find(const std::string& key) const;
  base::Result<> folderExists(std::string_view path) const;
  // Moves the file's entry from one name to another, replacing a file there, as one change.
  base::Result<> move(Entry e, std::string_view from, std::string_view to) const;

  mutable std::mutex mu_;
  mutable std::vector<Node> nodes_;
  mutable std::vector<Tree> journal_;  // the last is the tree as it stands
  mutable size_t durable_ = 0;         // the oldest journal entry a cut can leave
  mutable size_t steps_ = 0;
  mutable std::optional<size_t> budget_;
  mutable bool off_ = false;
  mutable size_t temps_ = 0;
};

}  // namespace platform::model
