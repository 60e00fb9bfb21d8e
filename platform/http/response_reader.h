#pragma once

#include <cstdint>
#include <vector>

#include "base/error.h"
#include "platform/http/message.h"
#include "platform/stream.h"

namespace platform::http {

// Reads one HTTP/1.x answer from a stream: the head, then a body framed by
// chunked coding, Content-Length or the end of the connection.
class ResponseReader {
 public:
  explicit ResponseReader(Stream& stream);

  // The status line and headers; interim 1xx answers are skipped.
  base::Result<Response> ReadHead();
  // Up to cap bytes of the body of head, into sink or else head.body. Sets
  // head.bodyBytes and head.capReached; the bytes past the cap are left unread.
  base::Result<void> ReadBody(Response& head, uint64_t cap, Sink* sink);

 private:
  base::Result<size_t> fill();
  base::Result<std::string_view> readLine(size_t& budget, const char* tooLong, const char* closed);
  base::Result<Response> readOneHead();
  base::Result<void> deliver(Response& r, Sink* sink, std::string_view bytes);
  base::Result<void> readSized(Response& r, uint64_t length, uint64_t cap, Sink* sink);
  base::Result<void> readToClose(Response& r, uint64_t cap, Sink* sink);
  base::Result<void> readChunked(Response& r, uint64_t cap, Sink* sink);
  size_t buffered() const { return end_ - start_; }

  Stream& stream_;
  std::vector<char> buf_;
  size_t start_ = 0;
  size_t end_ = 0;
};

}  // namespace platform::http
