#include "windows/rampart/program_id.h"

#include "base/text.h"

namespace windows::rampart {
namespace {

constexpr std::string_view kDevicePrefix = "\\device\\";
constexpr std::string_view kWin = "win:";

}  // namespace

ProgramName IDFor(std::string_view path) {
  std::string_view trimmed = base::TrimSpace(path);
  size_t slash = trimmed.rfind('\\');
  std::string_view file = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  if (file.empty()) return {};
  std::string name = base::AsciiLower(file);
  return {std::string(kWin) + name, name};
}

std::string_view afterVolume(std::string_view path) {
  if (!path.starts_with(kDevicePrefix)) return path;
  size_t next = path.find('\\', kDevicePrefix.size());
  if (next == std::string_view::npos) return {};
  return path.substr(next);
}

std::string_view VolumeOf(std::string_view path) {
  if (!path.starts_with(kDevicePrefix)) return {};
  return path.substr(0, path.size() - afterVolume(path).size());
}

Folders folders(std::string_view path) {
  Folders f;
  size_t last = path.rfind('\\');
  if (last == std::string_view::npos) return f;
  f.folder = path.substr(0, last);
  size_t before = f.folder.rfind('\\');
  if (before != std::string_view::npos) f.above = path.substr(0, before);
  return f;
}

int depth(std::string_view folder) {
  int n = 0;
  for (char c : afterVolume(folder)) n += c == '\\';
  return n;
}

}  // namespace windows::rampart
