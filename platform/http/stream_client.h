#pragma once

#include "platform/http/message.h"
#include "platform/stream.h"

namespace platform::http {

// HTTP/1.1 over a stream from a dial function: plain TCP, or a connection inside
// the user-space tunnel. Plain "http" addresses only; one connection per call.
class StreamClient final : public Client {
 public:
  explicit StreamClient(Dial dial) : dial_(std::move(dial)) {}
  base::Result<Response> Do(const Request& request, Sink* sink = nullptr) override;

 private:
  Dial dial_;
};

}  // namespace platform::http
