#pragma once

// How much work a benchmark does. CI runs every benchmark once on a small load so that none
// stops building or running unseen (CORVANE_BENCH_QUICK=1); the figures come from full runs.

#include <cstdlib>
#include <cstring>

namespace bench {

inline bool Quick() {
  const char* v = std::getenv("CORVANE_BENCH_QUICK");
  return v != nullptr && std::strcmp(v, "") != 0 && std::strcmp(v, "0") != 0;
}

// The full figure, or the small one in a quick run.
template <typename T>
T Load(T full, T quick) {
  return Quick() ? quick : full;
}

}  // namespace bench
