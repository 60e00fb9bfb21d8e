#pragma once

// Starred photos: pictures the user rated, which a clean of old downloads never removes.

#include <cstdint>
#include <string_view>

#include "platform/files.h"

namespace windows::clean {

// The file's extension is one of the photo extensions.
bool IsPhoto(std::string_view path);
// A photo with a positive rating in its first 256 KiB; false for any file that cannot be read.
bool Starred(const platform::Files& disk, std::string_view path);
// A positive XMP rating, or an EXIF rating above 0, in the bytes.
bool StarredBytes(std::string_view bytes);
// The highest Rating or RatingPercent in the first image directory of TIFF data.
int ExifRating(std::string_view tiff);

}  // namespace windows::clean
