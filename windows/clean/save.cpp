#include "windows/clean/save.h"

#include "platform/save_whole.h"
#include "platform/winpath.h"

namespace windows::clean {

base::Result<> SaveText(const platform::Files& files, std::string_view folder, std::string_view name,
                        std::string_view text) {
  if (auto made = files.MakeFolders(folder, platform::Access::Owner); !made) return made;
  return platform::SaveWhole(files, platform::winpath::Join(folder, name), text, platform::Access::Owner);
}

base::Result<std::string> Load(const platform::Files& files, std::string_view folder, std::string_view name) {
  auto reader = files.Open(platform::winpath::Join(folder, name));
  if (!reader) return base::Fail(reader.error());
  std::string text;
  std::string buf(64 * 1024, '\0');
  for (;;) {
    auto n = (*reader)->Read(buf);
    if (!n) return base::Fail(n.error());
    if (*n == 0) return text;
    text.append(buf.data(), *n);
  }
}

}  // namespace windows::clean
