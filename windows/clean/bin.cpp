#include "windows/clean/bin.h"

namespace windows::clean {

BinCount BinSize(const platform::RecycleBin& bin) {
  auto size = bin.Size();
  if (!size || size->bytes < 0 || size->items < 0) return {};
  return {size->bytes, size->items};
}

base::Result<> BinEmpty(platform::RecycleBin& bin) {
  if (!bin.Empty()) return base::Fail("the recycle bin could not be emptied");
  return {};
}

base::Result<> Recycle(platform::RecycleBin& bin, const platform::Files& files, std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return base::Fail("the path holds a NUL character");
  constexpr const char* kNotMoved = "the file could not be moved to the recycle bin";
  if (!bin.Recycle(path)) return base::Fail(kNotMoved);
  // Only a path that is surely gone counts; one that cannot be looked at may still be there.
  auto still = files.Info(path);
  if (still || !still.error().IsNotFound()) return base::Fail(kNotMoved);
  return {};
}

void TallyBin(const Places& places, Tally& tally) {
  if (!places.binSize) return;
  BinCount bin = places.binSize();
  tally.bytes = bin.bytes;
  tally.files = bin.items;
  if (tally.Cleaning() && bin.items > 0 && !(places.binEmpty && places.binEmpty())) {
    tally.left = bin.items;
    tally.bytes = tally.files = 0;
  }
}

}  // namespace windows::clean
