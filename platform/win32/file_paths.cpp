#include "platform/win32/file_paths.h"

#include "platform/win32/wide.h"
#include "platform/winpath.h"

namespace platform::win32 {
namespace {

bool refusedInNames(char c) {
  auto u = static_cast<unsigned char>(c);
  return u < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*';
}

}  // namespace

base::Result<SystemPath> MapPath(std::string_view path) {
  std::string_view volume = winpath::Volume(path);
  if (volume.empty() || !winpath::IsAbs(path)) return base::Fail(std::string(path) + ": not a full path");
  std::string clean = winpath::Clean(path);
  std::string prefix;
  if (volume.size() == 2) {
    prefix = clean.substr(0, 2);  // "C:"
  } else {
    prefix = "UNC" + clean.substr(1, volume.size() - 1);  // "UNC\server\share"
  }
  auto wideVolume = Widen(prefix);
  if (!wideVolume) return base::Fail(base::Wrap(path, wideVolume.error()));
  SystemPath out;
  out.root = L"\\\\?\\" + *wideVolume + L"\\";
  std::string rest = clean.substr(std::min(clean.size(), volume.size() + 1));
  std::wstring tail;
  for (size_t from = 0; from < rest.size();) {
    size_t end = rest.find('\\', from);
    if (end == std::string::npos) end = rest.size();
    std::string_view element = std::string_view(rest).substr(from, end - from);
    for (char c : element) {
      if (refusedInNames(c)) {
        return base::Fail(std::string(path) + ": the path holds a character Windows refuses in names");
      }
    }
    auto wide = Widen(element);
    if (!wide) return base::Fail(base::Wrap(path, wide.error()));
    if (!tail.empty()) tail += L'\\';
    tail += *wide;
    out.elements.push_back(std::move(*wide));
    from = end + 1;
  }
  out.full = out.root + tail;
  out.native = L"\\??\\" + *wideVolume + L"\\" + tail;
  return out;
}

}  // namespace platform::win32
