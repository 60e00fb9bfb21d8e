#include "windows/clean/starred.h"

#include <gtest/gtest.h>

#include "windows/clean/test_photos.h"

namespace windows::clean {
namespace starred_test {

using testing::JpegWithExif;
using testing::JpegWithXmp;
using testing::Tiff;

TEST(Starred, ReadsXmpAndExifRatings) {
  struct Case {
    std::string name;
    std::string bytes;
    bool want;
  };
  for (const auto& c : std::vector<Case>{
           {"xmp 3", JpegWithXmp("3"), true},
           {"xmp 0 and exif 0", JpegWithXmp("0") + JpegWithExif(0), false},
           {"xmp -1", JpegWithXmp("-1"), false},
           {"xmp 000", JpegWithXmp("000"), false},
           {"xmp 0 then 2", JpegWithXmp("0") + JpegWithXmp("2"), true},
           {"element form", "<xap:Rating> 4 </xap:Rating>", true},
           {"MicrosoftPhoto", "<MicrosoftPhoto:Rating>75</MicrosoftPhoto:Rating>", true},
           {"other prefix", "<foo:Rating>5</foo:Rating>", false},
           {"no quote after =", "xmp:Rating=3", false},
           {"exif 1", JpegWithExif(1), true},
           {"bare tiff, rating 2", Tiff(true, 0x4746, 2), true},
           {"big-endian percent", Tiff(false, 0x4749, 50), true},
           {"wrong type", Tiff(true, 0x4746, 2, 4), false},
           {"other tag", Tiff(true, 0x0112, 1), false},
           {"nothing", "plain text", false},
       }) {
    EXPECT_EQ(StarredBytes(c.bytes), c.want) << c.name;
  }
}

TEST(Starred, ExifReadsOnlyWhatLiesInsideTheData) {
  std::string d = Tiff(true, 0x4746, 5);
  EXPECT_EQ(ExifRating(d), 5);
  EXPECT_EQ(ExifRating(d.substr(0, d.size() - 1)), 0);  // the entry is cut short
  std::string pastEnd = d;
  pastEnd[4] = '\xF0';  // first directory beyond the end
  pastEnd[7] = '\x7F';
  EXPECT_EQ(ExifRating(pastEnd), 0);
  EXPECT_EQ(ExifRating("II*"), 0);
}

TEST(Starred, OnlyPhotoExtensions) {
  EXPECT_TRUE(IsPhoto("C:\\a\\B.JPG"));
  EXPECT_TRUE(IsPhoto("C:\\a\\x.tar.heic"));
  EXPECT_FALSE(IsPhoto("C:\\a.jpg\\readme"));
  EXPECT_FALSE(IsPhoto("C:\\a\\photo.jpg.txt"));
}

}  // namespace starred_test
}  // namespace windows::clean
