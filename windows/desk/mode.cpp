#include "windows/desk/mode.h"

namespace windows::desk {

Mode ChooseMode(std::span<const std::string_view> args) {
  if (args.empty()) return Mode::Window;
  if (args.front() == kSafeCleanArgument) return Mode::SafeClean;
  if (args.front() == kTrayArgument) return Mode::Tray;
  return Mode::Window;
}

}  // namespace windows::desk
