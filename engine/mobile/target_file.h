#pragma once

// The download's only contact with the file system: the target file and its side file,
// both owner-only. Kept in one place so that it can move behind a platform seam.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/sha256_thread.h"

namespace engine::mobile {

// The file keeps a running SHA-256 of its content, fed as bytes are appended and computed on
// a thread beside the download, so the check at the end reads nothing again. Bytes that were there at opening are read
// into it once, before the first append or the digest, and not at all when the file is emptied first.
class TargetFile {
 public:
  // Opens path for reading and writing, creating it owner-only when it is not there. A link as
  // the file or as its folder is refused, as is anything but a plain file.
  static base::Result<TargetFile> Open(const std::filesystem::path& path);

  uint64_t Size() const { return size_; }
  base::Result<void> Empty();
  base::Result<void> Append(std::string_view bytes);
  // SHA-256 of the whole file from its start, as lower-case hex. It finishes the running
  // digest: later appends fail.
  base::Result<std::string> Sha256Hex();
  void Close() { file_.close(); }

 private:
  explicit TargetFile(std::filesystem::path path) : path_(std::move(path)) {}
  // Reads the bytes that were there at opening into the digest, once.
  base::Result<void> hashOnDisk();

  std::filesystem::path path_;
  std::fstream file_;
  uint64_t size_ = 0;
  std::unique_ptr<base::Sha256Thread> hash_ = std::make_unique<base::Sha256Thread>();
  bool hashed_ = false;  // hash_ covers every byte of the file
  std::string digest_;   // set once the running digest is finished
};

// The side file: the path with ".for" appended.
std::filesystem::path SidePath(const std::filesystem::path& target);
// The side file's text, or empty when it cannot be read.
std::string ReadSide(const std::filesystem::path& target);
base::Result<void> WriteSide(const std::filesystem::path& target, std::string_view text);
void RemoveTarget(const std::filesystem::path& target);
void RemoveSide(const std::filesystem::path& target);

}  // namespace engine::mobile
