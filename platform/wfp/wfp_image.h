#pragma once

// A structure of the client library together with everything it points into (texts, blobs,
// conditions, 64-bit values), so it stays valid for as long as the image lives and moves with
// it. The library copies what it is given, so an image only needs to outlive the call.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/guid.h"
#include "platform/wfp/wfp_abi.h"

namespace platform::wfp {

class Arena {
 public:
  template <typename T>
  T* Keep(T value) {
    auto kept = std::make_shared<T>(std::move(value));
    T* raw = kept.get();
    kept_.push_back(std::move(kept));
    return raw;
  }
  // The text as UTF-16 with its terminating zero; fails on text that is not UTF-8.
  base::Result<char16_t*> Text(std::string_view utf8);

 private:
  std::vector<std::shared_ptr<void>> kept_;
};

template <typename T>
struct Image {
  T value{};
  Arena arena;
};

inline WinGuid ToWin(const Guid& g) {
  WinGuid w{};
  for (size_t i = 0; i < 16; ++i) w.bytes[i] = g.bytes[i];
  return w;
}
inline Guid FromWin(const WinGuid& w) {
  Guid g;
  for (size_t i = 0; i < 16; ++i) g.bytes[i] = w.bytes[i];
  return g;
}

// UTF-8 to UTF-16 and back; a null text reads as empty.
base::Result<std::u16string> Utf16(std::string_view utf8);
std::string Utf8(const char16_t* text);

}  // namespace platform::wfp
