#include "platform/save_whole.h"

#include <string>

namespace platform {

namespace {

// The end of a save whose last step, a flushed rename, failed: the ".new" file gone means the
// rename happened and only its flush failed, so the save is done.
base::Result<> settled(const Files& files, const std::string& fresh, base::Result<> renamed,
                       const Unflushed& unflushed) {
  if (renamed) return renamed;
  auto left = files.Info(fresh);
  if (left || !left.error().IsNotFound()) return renamed;
  if (unflushed) unflushed(renamed.error());
  return {};
}

}  // namespace

base::Result<> SaveWhole(const Files& files, std::string_view path, std::string_view bytes, Access access,
                         const Unflushed& unflushed) {
  std::string fresh = std::string(path) + ".new";
  if (auto written = files.Write(fresh, bytes, access, Flush::ToDisk); !written) return written;
  return settled(files, fresh, files.Rename(fresh, path, Flush::ToDisk), unflushed);
}

base::Result<> SaveKeeping(const Files& files, std::string_view path, std::string_view bytes, std::string_view kept,
                           Access access, const Unflushed& unflushed) {
  std::string fresh = std::string(path) + ".new";
  if (auto written = files.Write(fresh, bytes, access, Flush::ToDisk); !written) return written;
  return settled(files, fresh, files.Replace(fresh, path, kept, Flush::ToDisk), unflushed);
}

}  // namespace platform
