#pragma once

// SHA-256 of a stream of bytes, for the duplicate finder.

#include <memory>
#include <string>
#include <string_view>

namespace windows::clean {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Add(std::string_view bytes);
  // 64 lower-case hexadecimal digits.
  std::string Hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace windows::clean
