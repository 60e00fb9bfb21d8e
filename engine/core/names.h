#pragma once

#include <string>
#include <string_view>

#include "engine/core/tables.h"

namespace engine::core {

// Whether a looked-up name rests, and the reason shown for it.
struct Rest {
  std::string why;
  bool rests = false;
  bool operator==(const Rest&) const = default;
};

// A looked-up name as the lists hold names: one trailing dot removed, ASCII letters lowered.
std::string NameForm(std::string_view name);

// Whether the name or one of its parents is in the set: "a.b.example" is tested as itself, then
// as "b.example", then as "example".
bool listed(const Names& names, std::string_view name);

}  // namespace engine::core
