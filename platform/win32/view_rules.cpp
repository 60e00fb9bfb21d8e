#include "platform/win32/view_rules.h"

#include "platform/winpath.h"

namespace platform::win32 {

bool IsPageAddress(std::string_view uri) {
  return uri.substr(0, kPageAddress.size()) == kPageAddress &&
         (uri.size() == kPageAddress.size() || uri[kPageAddress.size()] == '#');
}

bool IsPageBlob(std::string_view uri) {
  constexpr std::string_view kBlob = "blob:";
  return uri.substr(0, kBlob.size()) == kBlob && uri.substr(kBlob.size(), kPageAddress.size()) == kPageAddress;
}

std::optional<std::string> DownloadTarget(std::string_view folder, std::string_view suggested) {
  if (folder.empty()) return std::nullopt;
  std::string_view name = winpath::Base(suggested);
  if (name.empty() || name == "." || name == ".." || name.find_first_of(":/\\") != std::string_view::npos) {
    return std::nullopt;
  }
  return winpath::Join(folder, name);
}

}  // namespace platform::win32
