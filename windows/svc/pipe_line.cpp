#include "windows/svc/pipe_line.h"

#include <algorithm>
#include <cstdint>

namespace windows::svc {

LineReader::LineReader(platform::Reader& from, size_t limit, size_t chunk)
    : from_(from), limit_(limit), chunk_(chunk) {}

base::Result<std::string> LineReader::Next(bool endOk) {
  for (;;) {
    size_t lf = buf_.find('\n', scanned_);
    if (lf != std::string::npos && (limit_ == 0 || lf < limit_)) {
      std::string line = buf_.substr(0, lf);
      buf_.erase(0, lf + 1);
      scanned_ = 0;
      return line;
    }
    scanned_ = buf_.size();
    if (limit_ != 0 && buf_.size() >= limit_) return base::Fail("pipe: message too long");
    size_t room = limit_ == 0 ? chunk_ : std::min(chunk_, limit_ - buf_.size());
    size_t at = buf_.size();
    // The room is not zeroed first: a client's batch is a megabyte, and filling it would touch
    // every page of it for a reply of a few kilobytes.
    base::Result<size_t> n = 0;
    buf_.resize_and_overwrite(at + room, [&](char* data, size_t) {
      n = from_.Read(std::span<uint8_t>(reinterpret_cast<uint8_t*>(data + at), room));
      return at + (n ? *n : 0);
    });
    if (!n) return base::Fail(n.error());
    if (*n == 0) {
      if (endOk && !buf_.empty()) {
        std::string line = std::move(buf_);
        buf_.clear();
        scanned_ = 0;
        return line;
      }
      return base::Fail(buf_.empty() ? platform::kEndOfStream : platform::kUnexpectedEnd);
    }
  }
}

std::string WireLine(std::string_view text) {
  std::string out(text);
  out.push_back('\n');
  return out;
}

}  // namespace windows::svc
