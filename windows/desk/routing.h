#pragma once

// Where each request of the page goes: the clean operations are answered in this process by
// the cleaner front, every other one is passed unchanged to the service over the pipe with a
// time-out chosen for its operation, and the reply is handed back as text.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/time.h"
#include "platform/pipe.h"
#include "windows/desk/service_call.h"
#include "windows/core/pipe_records.h"

namespace windows::desk {

// The answers the page tells apart besides a reply: a request that was not understood or not
// done, and a service that did not answer in time or broke the exchange.
inline constexpr std::string_view kNotDone = R"({"ok":false})";
inline constexpr std::string_view kStillWorking =
    R"({"ok":false,"words":"Corvane is still working on this. Look again in a moment."})";
// The service is not running: the page shows its not-running screen.
inline constexpr std::string_view kNoService = "";

// Whether the operation is answered in this process (operations.cpp says which are).
bool IsLocalOp(std::string_view op);

// How long a forwarded operation may take to be answered: the table's wait, else the usual one.
base::Duration Patience(std::string_view op);

// The cleaner front: the JSON text of its answer to a local operation.
using LocalFront = std::function<std::string(const core::Request&)>;

class Router {
 public:
  Router(std::shared_ptr<platform::Pipes> pipes, LocalFront local)
      : pipes_(std::move(pipes)), local_(std::move(local)) {}
  // The answer text for one request text of the page.
  std::string Answer(std::string_view text) const;

 private:
  std::shared_ptr<platform::Pipes> pipes_;
  LocalFront local_;
};

}  // namespace windows::desk
