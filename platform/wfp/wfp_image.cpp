#include "platform/wfp/wfp_image.h"

#include "base/encoding.h"

namespace platform::wfp {

base::Result<std::u16string> Utf16(std::string_view utf8) {
  auto bytes = base::Utf16LeFromUtf8(utf8);
  if (!bytes) return base::Fail(bytes.error());
  std::u16string out(bytes->size() / 2, u'\0');
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] =
        static_cast<char16_t>(static_cast<uint8_t>((*bytes)[2 * i]) | static_cast<uint8_t>((*bytes)[2 * i + 1]) << 8);
  }
  return out;
}

std::string Utf8(const char16_t* text) {
  if (!text) return {};
  std::string bytes;
  for (const char16_t* p = text; *p; ++p) {
    bytes.push_back(static_cast<char>(*p & 0xff));
    bytes.push_back(static_cast<char>(*p >> 8));
  }
  auto utf8 = base::Utf8FromUtf16Le(bytes);
  return utf8 ? *utf8 : std::string();
}

base::Result<char16_t*> Arena::Text(std::string_view utf8) {
  auto wide = Utf16(utf8);
  if (!wide) return base::Fail(wide.error());
  return Keep(std::move(*wide))->data();
}

}  // namespace platform::wfp
