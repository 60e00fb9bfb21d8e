// Data use: the tick counts the bytes each program moved from the Traffic hook into
// usage.json (35 local days), derives the speeds, lets programs that go online join while
// learning, and the screen and the clean's cost read totals from it. Without the hook nothing
// is counted or saved.

#include "base/text.h"
#include "windows/core/core.h"

namespace windows::core {

void Core::loadUsage() {
  use_ = Usage{};
  use_.Days.Make();
  use_.Names.Make();
  if (!h_.Traffic) return;
  auto text = h_.Read(UsageFileName, false);
  if (!text) return;
  auto use = ParseUsage(*text);
  if (use) use_ = std::move(*use);
}

void Core::saveUsage(base::Time now) {
  if (!useDirty_) return;
  // A failed write is not reported: the counts stay in memory and the next save tries again.
  (void)h_.Write(UsageFileName, base::json::Encode(use_), false);
  useDirty_ = false;
  useSaved_ = now;
}

}  // namespace windows::core
