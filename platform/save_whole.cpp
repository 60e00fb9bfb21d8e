#include "platform/save_whole.h"

#include <string>

namespace platform {

base::Result<> SaveWhole(const Files& files, std::string_view path, std::string_view bytes, Access access) {
  std::string fresh = std::string(path) + ".new";
  if (auto written = files.Write(fresh, bytes, access, Flush::ToDisk); !written) return written;
  return files.Rename(fresh, path, Flush::ToDisk);
}

}  // namespace platform
