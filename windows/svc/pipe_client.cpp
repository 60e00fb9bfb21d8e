#include "windows/svc/pipe_client.h"

#include <algorithm>

#include "windows/svc/pipe_line.h"
#include "windows/svc/pipe_server.h"

namespace windows::svc {

base::Result<std::string> CallLine(platform::Pipes& pipes, base::Duration timeout, std::string_view request) {
  return CallLine(pipes, timeout, timeout, request);
}

bool IsNotRunning(const base::Error& error) { return error.IsUnavailable() || error.IsAccessDenied(); }

namespace {

// The dial's own reasons stay below: "not running" is what every caller can act on, except an
// account the pipe refuses, which waiting or restarting the service would not help.
base::Error dialFailed(const base::Error& dial) {
  if (dial.IsAccessDenied()) return base::AccessDenied(std::string(kAccessRefused));
  return base::Unavailable(std::string(kNotRunning));
}

}  // namespace

base::Result<std::string> CallLine(platform::Pipes& pipes, base::Duration dialWait, base::Duration timeout,
                                   std::string_view request) {
  if (request.find('\n') != std::string_view::npos) return base::Fail("the request holds a line feed");
  auto conn = pipes.Dial(kPipeName, std::min(dialWait, timeout));
  if (!conn) return base::Fail(dialFailed(conn.error()));
  (*conn)->SetReadDeadline(timeout);
  (*conn)->SetWriteDeadline(timeout);
  std::string line = WireLine(request);
  auto written = (*conn)->Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(line.data()), line.size()));
  if (!written) {
    (*conn)->Close();
    return base::Fail(base::Wrap("send the request", written.error()));
  }
  LineReader reader(**conn, 0, kClientReadBuffer);
  auto reply = reader.Next(true);
  (*conn)->Close();
  if (!reply) return base::Fail(base::Wrap("read the reply", reply.error()));
  return reply;
}

}  // namespace windows::svc
