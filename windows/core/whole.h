#pragma once

// A view as the JSON a reply carries whole (Reply's Raw fields).

#include "base/json.h"

namespace windows::core {

template <typename View>
base::json::Raw Whole(const View& view) {
  return base::json::Raw{base::json::Encode(view)};
}

}  // namespace windows::core
