#include "platform/conn.h"

namespace platform {

base::Result<> ReadFull(Reader& r, std::span<uint8_t> into) {
  size_t done = 0;
  while (done < into.size()) {
    auto n = r.Read(into.subspan(done));
    if (!n) return base::Fail(n.error());
    if (*n == 0) return base::Fail(done == 0 ? EndOfStreamError() : UnexpectedEndError());
    done += *n;
  }
  return {};
}

}  // namespace platform
