#include "windows/svc/pipe_client.h"

#include <algorithm>

#include "windows/svc/pipe_line.h"
#include "windows/svc/pipe_server.h"

namespace windows::svc {

base::Result<std::string> CallLine(platform::Pipes& pipes, base::Duration timeout, std::string_view request) {
  return CallLine(pipes, timeout, timeout, request);
}

bool IsNotRunning(const base::Error& error) {
  for (const base::Error* e = &error; e != nullptr; e = e->Cause()) {
    if (e->Cause() == nullptr && e->Message() == kNotRunning) return true;
  }
  return false;
}

base::Result<std::string> CallLine(platform::Pipes& pipes, base::Duration dialWait, base::Duration timeout,
                                   std::string_view request) {
  if (request.find('\n') != std::string_view::npos) return base::Fail("the request holds a line feed");
  auto conn = pipes.Dial(kPipeName, std::min(dialWait, timeout));
  if (!conn) return base::Fail(std::string(kNotRunning));
  (*conn)->SetReadDeadline(timeout);
  (*conn)->SetWriteDeadline(timeout);
  std::string line = WireLine(request);
  auto written =
      (*conn)->Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(line.data()), line.size()));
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
