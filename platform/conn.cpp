#include "platform/conn.h"

#include <string_view>

namespace platform {
namespace {

// The innermost message decides: wrapping adds context but keeps the case.
bool innermostIs(const base::Error& e, std::string_view message) {
  const base::Error* last = &e;
  while (last->Cause() != nullptr) last = last->Cause();
  return last->Message() == message;
}

}  // namespace

bool IsEndOfStream(const base::Error& e) { return innermostIs(e, kEndOfStream); }
bool IsUnexpectedEnd(const base::Error& e) { return innermostIs(e, kUnexpectedEnd); }
bool IsTimeout(const base::Error& e) { return innermostIs(e, kTimedOut); }
bool IsClosed(const base::Error& e) { return innermostIs(e, kClosed); }

base::Result<> ReadFull(Reader& r, std::span<uint8_t> into) {
  size_t done = 0;
  while (done < into.size()) {
    auto n = r.Read(into.subspan(done));
    if (!n) return base::Fail(n.error());
    if (*n == 0) return base::Fail(done == 0 ? kEndOfStream : kUnexpectedEnd);
    done += *n;
  }
  return {};
}

}  // namespace platform
