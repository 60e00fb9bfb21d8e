#pragma once

// The files facility: folders and files named by Windows-form paths (C:\Users\ann\file.txt).
// Nothing here follows a link on its own: a symbolic link, junction or other reparse point
// is reported as a link, and listing, opening or removing one acts on the link itself or fails.
// Removing goes further: the path is taken one folder at a time from its volume's root and the
// entry is removed relative to the last folder so opened, so no link anywhere on the path is
// followed, whatever the caller saw there before.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace platform {

enum class FileType { Regular, Folder, Link, Device, Pipe, Socket, Other };

// Windows file attribute bits.
inline constexpr uint32_t kAttrReadOnly = 0x1;
inline constexpr uint32_t kAttrHidden = 0x2;
inline constexpr uint32_t kAttrSystem = 0x4;
inline constexpr uint32_t kAttrDirectory = 0x10;
inline constexpr uint32_t kAttrArchive = 0x20;
inline constexpr uint32_t kAttrNormal = 0x80;
inline constexpr uint32_t kAttrReparsePoint = 0x400;
inline constexpr uint32_t kAttrOffline = 0x1000;
inline constexpr uint32_t kAttrRecallOnOpen = 0x40000;
inline constexpr uint32_t kAttrRecallOnDataAccess = 0x400000;

struct FileInfo {
  FileType type = FileType::Other;
  int64_t size = 0;
  base::Time changed;   // last write
  base::Time accessed;  // last access as the file system keeps it
  base::Time created;   // the zero time when the file system keeps no creation time
  uint32_t attributes = 0;
  bool hasAttributes = false;  // attributes hold the file's full attribute data
};

struct DirEntry {
  std::string name;
  FileInfo info;
};

// Who may use a folder made or a file written: the rights the place gives everyone, or only the
// owner (the signed-in user or the service, whichever wrote it).
enum class Access { Usual, Owner };

// How much a query reads: the full attribute data costs one more look per file.
enum class Detail { Basic, Attributes };

// Whether a change waits until it is on the disk. The system keeps what it is given in its
// cache and writes it out later, in an order of its own choosing, so a power cut may lose any
// change that was not flushed; a flushed one survives.
enum class Flush { Cached, ToDisk };

class FileReader {
 public:
  virtual ~FileReader() = default;
  // Reads up to buf.size() bytes; 0 at the end of the file.
  virtual base::Result<size_t> Read(std::span<char> buf) = 0;
};

// Calls may come from several threads at once (the cleaner reads folders and sums files on a few).
class Files {
 public:
  virtual ~Files() = default;
  // The path's own information (a link as a link). A missing path is a not-found error.
  virtual base::Result<FileInfo> Info(std::string_view path, Detail detail = Detail::Basic) const = 0;
  // The information of what the path leads to, links followed.
  virtual base::Result<FileInfo> InfoFollow(std::string_view path) const = 0;
  // The folder's entries in ascending byte order of their names, each with its own
  // information. A link given as the folder is refused, not followed.
  virtual base::Result<std::vector<DirEntry>> List(std::string_view folder, Detail detail = Detail::Basic) const = 0;
  // Opens a regular file for reading, without changing its last-access time where possible.
  virtual base::Result<std::unique_ptr<FileReader>> Open(std::string_view path) const = 0;
  // Deletes a file, or a link itself, for good. A folder on the path that is a link fails the
  // call (wrong type) and nothing is deleted: a folder swapped for a link after a walk listed it
  // leads nowhere.
  virtual base::Result<> Delete(std::string_view path) const = 0;
  // Removes an empty folder, reached in the same way as Delete reaches a file.
  virtual base::Result<> RemoveFolder(std::string_view path) const = 0;
  // Creates the folder and any missing folders above it; folders that exist keep their rights.
  virtual base::Result<> MakeFolders(std::string_view path, Access access = Access::Usual) const = 0;
  // Creates or replaces the file and writes the bytes whole. A link at the path is refused.
  // Flushed, the bytes are on the disk when the call returns (the file's entry in its folder
  // is not, for a new file: that takes a flushed rename, as SaveWhole does).
  virtual base::Result<> Write(std::string_view path, std::string_view bytes, Access access = Access::Usual,
                               Flush flush = Flush::Cached) const = 0;
  // Renames a file, replacing any file of the new name in one step. Flushed, the new name is
  // on the disk when the call returns; a flush that fails after the rename is reported, with
  // the file renamed.
  virtual base::Result<> Rename(std::string_view from, std::string_view to, Flush flush = Flush::Cached) const = 0;
  // Puts the file `from` in the place of the file `to` and keeps what `to` held under the name
  // `backup`, replacing any file of that name: `to` goes to `backup`, then `from` to `to`. A
  // failure or a power cut between the two leaves `to` missing and its old bytes under
  // `backup`. Without a file `to` it is Rename. Flushed, both names are on the disk when the
  // call returns; a flush that fails after them is reported, with both made.
  virtual base::Result<> Replace(std::string_view from, std::string_view to, std::string_view backup,
                                 Flush flush = Flush::Cached) const = 0;
  // Creates a new, empty, owner-only file in the folder named prefix, something unique, then
  // suffix; its path.
  virtual base::Result<std::string> CreateTemp(std::string_view folder, std::string_view prefix,
                                               std::string_view suffix) const = 0;
  // The attribute bits that the file's type does not imply (hidden, system, offline, recall on
  // access), read without following links: one look, for callers that already listed the file.
  virtual base::Result<uint32_t> ExtraAttributes(std::string_view path) const = 0;
  // Sets the attribute bits that are not implied by the file's type.
  virtual base::Result<> SetAttributes(std::string_view path, uint32_t attributes) const = 0;
};

}  // namespace platform
