#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/stop.h"
#include "base/time.h"

namespace platform::http {

struct Header {
  std::string name;
  std::string value;
};

// One call: a new connection, no redirects followed, no proxy, closed afterwards.
struct Request {
  std::string method = "GET";          // "GET" or "POST"
  std::string url;                     // "http://10.8.0.1:8443/health", "https://host/path?query"
  std::vector<Header> headers;         // extra headers; the client writes Host, Connection and the body's own
  std::string body;                    // sent with POST, always with its Content-Length
  std::string contentType;             // Content-Type of the body when not empty
  std::optional<uint64_t> rangeStart;  // asks for "Range: bytes=N-"
  // The most body bytes taken; the rest is left unread. Reaching it is not an error.
  uint64_t bodyCap = 0;
  // The whole exchange (connect, send, read the answer to its end) must finish by then.
  base::Time deadline;
  // Once a stop is asked for, the exchange ends within about a second with a closed error
  // (IsClosed), and no byte more reaches a sink.
  base::StopToken stop;
};

struct Response {
  int status = 0;
  std::string reason;  // the status line's reason phrase as sent ("Service Unavailable"), maybe empty
  std::vector<Header> headers;
  std::string body;        // the body, unless a sink took it
  uint64_t bodyBytes = 0;  // body bytes taken, into body or the sink
  // The body went on past the cap and was cut there. A body of exactly the cap is whole.
  bool capReached = false;

  // The first header of that name (names compare without regard to case), or nullptr.
  const std::string* Find(std::string_view name) const;
  // Content-Type in small letters, empty when absent.
  std::string ContentType() const;
};

// Takes a body as it arrives, so that a large one never has to fit in memory.
class Sink {
 public:
  virtual ~Sink() = default;
  // Sees the status and headers before any byte of the body. Answering false
  // leaves the body unread (for example when the status is not the one hoped for).
  virtual bool Begin(const Response& head) {
    (void)head;
    return true;
  }
  // The next piece of the body. An error ends the exchange with that error.
  virtual base::Result<void> Write(std::string_view bytes) = 0;
};

// Makes one HTTP call. Without a sink the body lands in Response::body.
// A 3xx answer is returned as it is; a status other than 2xx is not an error.
class Client {
 public:
  virtual ~Client() = default;
  virtual base::Result<Response> Do(const Request& request, Sink* sink = nullptr) = 0;
};

bool EqualsNoCase(std::string_view a, std::string_view b);
// The reason phrase of a status line ("HTTP/1.1 503 Service Unavailable"), trimmed.
std::string ReasonOf(std::string_view statusLine);

}  // namespace platform::http
