#include "engine/core/names.h"

#include "base/text.h"

namespace engine::core {

std::string NameForm(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  return base::AsciiLower(name);
}

bool listed(const Names& names, std::string_view name) {
  while (true) {
    if (names.contains(name)) return true;
    auto dot = name.find('.');
    if (dot == std::string_view::npos) return false;
    name.remove_prefix(dot + 1);
  }
}

}  // namespace engine::core
