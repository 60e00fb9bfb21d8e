#include "platform/drives.h"

#include <string>

namespace platform {

std::vector<DriveKind> KindsOf(uint32_t letters, const std::function<DriveType(char letter)>& typeOf) {
  std::vector<DriveKind> kinds;
  for (int i = 0; i < 26; ++i) {
    if ((letters & (1u << i)) == 0) continue;
    char letter = static_cast<char>('A' + i);
    kinds.push_back({letter, typeOf(letter)});
  }
  return kinds;
}

base::Result<std::vector<DriveKind>> Drives::Kinds() const {
  auto letters = Letters();
  if (!letters) return base::Fail(letters.error());
  return KindsOf(*letters, [this](char letter) { return TypeOf(std::string{letter, ':', '\\'}); });
}

}  // namespace platform
