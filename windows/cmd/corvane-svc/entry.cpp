#include "windows/cmd/corvane-svc/entry.h"

#include <istream>
#include <ostream>

#include "base/json.h"
#include "windows/core/pipe_records.h"
#include "windows/svc/pipe_client.h"
#include "windows/svc/reply_line.h"
#include "windows/svc/service_control.h"
#include "windows/svc/wall.h"

namespace windows::svcmain {
namespace {

constexpr base::Duration kCallTimeout = base::seconds(180);
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// At most kMaxCallInput bytes of standard input, without a leading byte-order mark.
std::string readRequest(std::istream& in) {
  std::string text(kMaxCallInput, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > 2 && text.starts_with(kByteOrderMark)) text.erase(0, kByteOrderMark.size());
  return text;
}

int call(std::string text, std::ostream& out, std::ostream& err, platform::Pipes& pipes) {
  auto request = base::json::Decode<core::Request>(text);
  if (!request) {
    err << "not a request: " << request.error().What() << "\n";
    return 2;
  }
  // The reply is printed as the service wrote it, by the same JSON rules: decoding it into
  // records only to encode it again would cost more than the whole exchange.
  auto reply = svc::CallLine(pipes, kCallTimeout, base::json::Encode(*request));
  if (reply) {
    if (auto whole = svc::CheckReplyLine(*reply); !whole) reply = base::Fail(whole.error());
  }
  if (!reply) {
    err << "the service did not answer: " << reply.error().What() << "\n";
    return 1;
  }
  out.write(reply->data(), static_cast<std::streamsize>(reply->size()));
  out << "\n";
  return 0;
}

}  // namespace

bool IsCall(std::span<const std::string> argv) { return argv.size() == 3 && argv[1] == "call"; }

int Call(std::span<const std::string> argv, std::istream& in, std::ostream& out, std::ostream& err,
         platform::Pipes& pipes) {
  return call(argv[2] == "-" ? readRequest(in) : argv[2], out, err, pipes);
}

int Entry(std::span<const std::string> argv, std::istream& in, std::ostream& out, std::ostream& err,
          const EntryDeps& deps) {
  if (IsCall(argv)) return Call(argv, in, out, err, deps.pipes);
  if (argv.size() == 2 && argv[1] == "release") {
    if (auto r = svc::ReleaseHold(deps.filtering); !r) {
      err << "the standing kill switch could not be taken away: " << r.error().What() << "\n";
      return 1;
    }
    return 0;
  }
  if (!deps.dispatcher.UnderManager()) {
    err << "corvane-svc runs as a Windows service; the installer sets it up.\n";
    return 2;
  }
  if (auto r = deps.dispatcher.Run(svc::kServiceName, deps.service); !r) {
    err << "corvane-svc: " << r.error().What() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace windows::svcmain
