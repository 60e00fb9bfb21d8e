#pragma once

// For tests: the bytes of small rated and unrated pictures.

#include <cstdint>
#include <string>

namespace windows::clean::testing {

// A JPEG start with an XMP packet holding the rating text as given ("3", "-1", "0").
inline std::string JpegWithXmp(const std::string& rating) {
  return std::string("\xFF\xD8\xFF\xE1", 4) + "<x:xmpmeta><rdf:Description xmp:Rating=\"" + rating +
         "\"/></x:xmpmeta>" + std::string(64, '\0');
}

// TIFF data whose first image directory holds one SHORT entry with the tag and value.
inline std::string Tiff(bool little, uint16_t tag, uint16_t value, uint16_t type = 3) {
  auto u16 = [&](uint16_t v) {
    return little ? std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}
                  : std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
  };
  auto u32 = [&](uint32_t v) {
    return little ? u16(static_cast<uint16_t>(v)) + u16(static_cast<uint16_t>(v >> 16))
                  : u16(static_cast<uint16_t>(v >> 16)) + u16(static_cast<uint16_t>(v));
  };
  std::string d = little ? "II" : "MM";
  d += u16(42) + u32(8) + u16(1);
  d += u16(tag) + u16(type) + u32(1) + u16(value) + u16(0);
  return d;
}

// A JPEG whose EXIF block carries a rating.
inline std::string JpegWithExif(uint16_t rating) {
  return std::string("\xFF\xD8\xFF\xE1\x00\x20", 6) + std::string("Exif\0\0", 6) + Tiff(true, 0x4746, rating);
}

}  // namespace windows::clean::testing
