#pragma once

// Whether a list holds a value: the membership test the rules' checks share.

#include <algorithm>

namespace engine::rules {

template <typename L, typename V>
bool Holds(const L& list, const V& v) {
  return std::ranges::find(list, v) != list.end();
}

}  // namespace engine::rules
