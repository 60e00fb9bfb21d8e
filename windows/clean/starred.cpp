#include "windows/clean/starred.h"

#include <algorithm>
#include <array>
#include <string>

#include "platform/winpath.h"

namespace windows::clean {
namespace {

constexpr size_t kStarredRead = 262144;

constexpr std::array<std::string_view, 10> kPhotoExtensions{".jpg",  ".jpeg", ".jpe",  ".jfif", ".tif",
                                                            ".tiff", ".png",  ".webp", ".heic", ".dng"};

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

size_t skipSpace(std::string_view s, size_t i) {
  while (i < s.size() && space(s[i])) ++i;
  return i;
}

// The rating after "Rating" at i: its digits and whether it is negative; false when the text
// there is not a rating value.
bool ratingAt(std::string_view s, size_t i, std::string_view& digits, bool& negative) {
  i = skipSpace(s, i);
  if (i >= s.size()) return false;
  if (s[i] == '>') {
    ++i;
  } else if (s[i] == '=') {
    i = skipSpace(s, i + 1);
    if (i >= s.size() || (s[i] != '"' && s[i] != '\'')) return false;
    ++i;
  } else {
    return false;
  }
  i = skipSpace(s, i);
  negative = i < s.size() && s[i] == '-';
  if (negative) ++i;
  size_t start = i;
  while (i < s.size() && digit(s[i])) ++i;
  if (i == start) return false;
  digits = s.substr(start, i - start);
  return true;
}

bool xmpStarred(std::string_view s) {
  constexpr std::string_view kTag = ":Rating";
  for (size_t at = s.find(kTag); at != std::string_view::npos; at = s.find(kTag, at + 1)) {
    std::string_view before = s.substr(0, at);
    if (!before.ends_with("xmp") && !before.ends_with("xap") && !before.ends_with("MicrosoftPhoto")) continue;
    std::string_view digits;
    bool negative = false;
    if (!ratingAt(s, at + kTag.size(), digits, negative)) continue;
    if (!negative && digits.find_first_not_of('0') != std::string_view::npos) return true;
  }
  return false;
}

uint32_t read16(std::string_view d, size_t at, bool little) {
  auto b0 = static_cast<uint8_t>(d[at]), b1 = static_cast<uint8_t>(d[at + 1]);
  return little ? (b0 | (b1 << 8)) : ((b0 << 8) | b1);
}

uint32_t read32(std::string_view d, size_t at, bool little) {
  uint32_t lo = read16(d, at, little), hi = read16(d, at + 2, little);
  return little ? (lo | (hi << 16)) : ((lo << 16) | hi);
}

}  // namespace

bool IsPhoto(std::string_view path) {
  std::string_view name = platform::winpath::Base(path);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext = platform::winpath::Lower(name.substr(dot));
  for (auto e : kPhotoExtensions) {
    if (ext == e) return true;
  }
  return false;
}

int ExifRating(std::string_view d) {
  if (d.size() < 8) return 0;
  bool little;
  if (d.starts_with("II")) {
    little = true;
  } else if (d.starts_with("MM")) {
    little = false;
  } else {
    return 0;
  }
  if (read16(d, 2, little) != 42) return 0;
  uint64_t o = read32(d, 4, little);
  if (o < 8 || d.size() < o + 2) return 0;
  uint64_t count = read16(d, o, little);
  int best = 0;
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t at = o + 2 + 12 * i;
    if (at + 12 > d.size()) break;
    uint32_t tag = read16(d, at, little);
    uint32_t type = read16(d, at + 2, little);
    if ((tag == 0x4746 || tag == 0x4749) && type == 3)
      best = std::max(best, static_cast<int>(read16(d, at + 8, little)));
  }
  return best;
}

bool StarredBytes(std::string_view bytes) {
  if (xmpStarred(bytes)) return true;
  constexpr std::string_view kExif{"Exif\0\0", 6};
  size_t at = bytes.find(kExif);
  std::string_view tiff = at == std::string_view::npos ? bytes : bytes.substr(at + kExif.size());
  return ExifRating(tiff) > 0;
}

bool Starred(const platform::Files& disk, std::string_view path) {
  if (!IsPhoto(path)) return false;
  auto reader = disk.Open(path);
  if (!reader) return false;
  std::string buf(kStarredRead, '\0');
  size_t got = 0;
  while (got < buf.size()) {
    auto n = (*reader)->Read(std::span<char>(buf.data() + got, buf.size() - got));
    if (!n || *n == 0) break;
    got += *n;
  }
  buf.resize(got);
  return StarredBytes(buf);
}

}  // namespace windows::clean
