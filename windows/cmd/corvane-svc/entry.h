#pragma once

// corvane-svc's command line: `call` sends one request to the running service and prints the
// reply, `release` takes the standing kill switch away, and anything else runs the service
// when the service manager started the program (and says what the program is otherwise).

#include <functional>
#include <iosfwd>
#include <span>
#include <string>

#include "platform/filtering.h"
#include "platform/pipe.h"
#include "platform/service.h"

namespace windows::svcmain {

struct EntryDeps {
  platform::ServiceDispatcher& dispatcher;
  platform::Pipes& pipes;
  platform::FilteringEngine& filtering;
  // The service itself, as the dispatcher runs it.
  platform::ServiceMain service;
};

// Whether the command line (the program's own name first) is a `call`, which needs nothing of
// the machine but its pipes.
bool IsCall(std::span<const std::string> argv);

// Runs a `call` command line: sends the request to the running service, prints the reply and
// answers the exit code.
int Call(std::span<const std::string> argv, std::istream& in, std::ostream& out, std::ostream& err,
         platform::Pipes& pipes);

// Runs the command line (the program's own name first) and answers the exit code.
int Entry(std::span<const std::string> argv, std::istream& in, std::ostream& out, std::ostream& err,
          const EntryDeps& deps);

inline constexpr size_t kMaxCallInput = 65536;

}  // namespace windows::svcmain
