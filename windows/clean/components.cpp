#include "windows/clean/components.h"

namespace windows::clean {

bool TidyComponents(Item& item, const Places& places) {
  int64_t before = places.free ? places.free() : 0;
  if (!(places.components && places.components())) {
    item.Left = 1;
    return false;
  }
  int64_t after = places.free ? places.free() : 0;
  if (after - before > 0) item.Bytes = after - before;
  item.Files = 1;
  return true;
}

}  // namespace windows::clean
