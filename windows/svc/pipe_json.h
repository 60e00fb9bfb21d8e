#pragma once

// Both ends of the pipe for records: each line a request or a reply by the JSON rules.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/json.h"
#include "windows/svc/pipe_client.h"
#include "windows/svc/pipe_server.h"

namespace windows::svc {

// A handler that decodes each line as a Req by the JSON rules and hands it to `handle`, which
// writes the reply line, at the pace that `pace` gives it (quick without). A line holding a NUL
// is no request: a decoder that stops there would answer for bytes the client never meant as
// the whole line.
template <typename Req>
LineHandler JsonWriter(std::function<void(const Req&, std::string& reply)> handle,
                       std::function<Pace(const Req&)> pace = {}) {
  auto writes = std::make_shared<const std::function<void(const Req&, std::string&)>>(std::move(handle));
  return [writes, pace = std::move(pace)](std::string_view line) -> base::Result<LineWork> {
    if (line.find('\0') != std::string_view::npos) return base::Fail("pipe: a NUL inside the line");
    auto request = base::json::Decode<Req>(line);
    if (!request) return base::Fail(request.error());
    Pace p = pace ? pace(*request) : Pace::Quick;
    return LineWork{p, [writes, r = std::move(*request)](std::string& reply) { (*writes)(r, reply); }};
  };
}

// The same encoding the Rep that `handle` answers.
template <typename Req, typename Rep>
LineHandler JsonHandler(std::function<Rep(const Req&)> handle, std::function<Pace(const Req&)> pace = {}) {
  return JsonWriter<Req>(
      [handle = std::move(handle)](const Req& r, std::string& reply) { base::json::EncodeTo(reply, handle(r)); },
      std::move(pace));
}

// CallLine for records: the request encoded and the reply decoded by the JSON rules.
template <typename Rep, typename Req>
base::Result<Rep> Call(platform::Pipes& pipes, base::Duration timeout, const Req& request) {
  auto reply = CallLine(pipes, timeout, base::json::Encode(request));
  if (!reply) return base::Fail(reply.error());
  return base::json::Decode<Rep>(*reply);
}

}  // namespace windows::svc
