#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace base {

// Fills out from the operating system's secure generator (getrandom on Linux,
// BCryptGenRandom on Windows). False when the generator fails; out is not to be used then.
bool SystemRandom(uint8_t* out, size_t size);

// For tests: while one lives, SystemRandom on the constructing thread asks `source`
// instead of the system, so a failing generator can be shown without breaking the machine's.
class ScopedRandomSource {
 public:
  using Source = std::function<bool(uint8_t* out, size_t size)>;
  explicit ScopedRandomSource(Source source);
  ~ScopedRandomSource();
  ScopedRandomSource(const ScopedRandomSource&) = delete;
  ScopedRandomSource& operator=(const ScopedRandomSource&) = delete;

 private:
  Source source_;
  Source* outer_;
};

}  // namespace base
