#pragma once

// Reading one line feed-terminated message at a time from a pipe connection, through a
// buffer of fixed size: a message that does not end within the buffer is refused, and bytes
// after a line feed stay for the next read.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/conn.h"

namespace windows::svc {

class LineReader {
 public:
  // limit: the longest message, its line feed included; 0 for no limit (reads still batch by
  // chunk bytes).
  LineReader(platform::Reader& from, size_t limit, size_t chunk);
  // The next message without its line feed. Fails when the stream ends or fails first, or,
  // with a limit, when limit bytes arrive without a line feed. With endOk, a stream that ends
  // after some bytes without a line feed gives those bytes as the message.
  base::Result<std::string> Next(bool endOk = false);

 private:
  platform::Reader& from_;
  size_t limit_;
  size_t chunk_;
  std::string buf_;
  size_t scanned_ = 0;  // bytes of buf_ already known to hold no line feed
};

// The message as it goes on the wire: the text and one line feed.
std::string WireLine(std::string_view text);

}  // namespace windows::svc
