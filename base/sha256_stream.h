#pragma once

#include <memory>
#include <string_view>

#include "base/crypto.h"

namespace base {

// SHA-256 over data that arrives in pieces (a file read block by block).
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void Update(std::string_view data);
  // The digest of everything given so far; the stream is spent afterwards.
  Bytes<32> Final();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace base
