#pragma once

// Reading and writing a model's state files under the stand-in PC.

#include <cstdint>
#include <string>

#include "base/error.h"

namespace platform::model {

// The whole file; a not-found error when it does not exist, an access-denied one when this
// account may not read it (a model's state that belongs to the system account).
base::Result<std::string> ReadState(const std::string& hostPath);
// Whether a write waits for the disk before the rename. A state that changes many times a
// second (the filtering engine's) skips the wait: the rename alone keeps it whole when a
// process dies.
enum class Flush { Synced, Unsynced };

// Which file a path names now, to tell whether a state read before is still the one on disk:
// a write renames a new file over the old one, which changes the stamp.
struct FileStamp {
  bool exists = false;
  uint64_t inode = 0, size = 0;
  int64_t changed = 0;  // nanoseconds
  bool operator==(const FileStamp&) const = default;
};
FileStamp StampOf(const std::string& hostPath);

// Writes the file whole: to name.new (owner-only), then renamed over the old one. Missing
// folders above it are made.
base::Result<> WriteState(const std::string& hostPath, const std::string& text, Flush flush = Flush::Synced);

// The same for a state that more than one process writes without a lock between them (the
// service manager's status, which the manager and the service both report): each writer goes
// through a temporary name of its own (its process and a count), so none renames another's
// half-written file over the state.
base::Result<> WriteSharedState(const std::string& hostPath, const std::string& text);

}  // namespace platform::model
