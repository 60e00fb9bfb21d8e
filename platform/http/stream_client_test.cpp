#include "platform/http/stream_client.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/http/loopback_server.h"
#include "platform/tcp_stream.h"

namespace platform::http {
namespace stream_client_test {

using namespace std::chrono_literals;
using testing::Answer;
using testing::LoopbackServer;

const base::SystemClock systemClock;

// The way a tunnel's client dials: every connection goes to one fixed place,
// whatever address the request names, and the request still names its own host.
TEST(StreamClient, DialsThroughTheGivenFunction) {
  LoopbackServer server(Answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nup"));
  std::string dialledHost;
  uint16_t dialledPort = 0;
  base::Time dialledDeadline;
  StreamClient client([&](std::string_view host, uint16_t port, base::Time deadline) {
    dialledHost = host;
    dialledPort = port;
    dialledDeadline = deadline;
    return DialTcpStream(systemClock, "127.0.0.1", server.Port(), deadline);
  });
  Request req;
  req.url = "http://[fd00::1]:8443/health";
  req.bodyCap = 4096;
  req.deadline = systemClock.Now() + 10s;
  auto r = client.Do(req);
  ASSERT_TRUE(r) << r.error().What();
  EXPECT_EQ(r->body, "up");
  EXPECT_EQ(dialledHost, "fd00::1");
  EXPECT_EQ(dialledPort, 8443);
  EXPECT_EQ(dialledDeadline, req.deadline);
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_TRUE(server.Requests()[0].starts_with("GET /health HTTP/1.1\r\nHost: [fd00::1]:8443\r\n"));
}

TEST(StreamClient, ReportsADialFailureAndRefusesHttps) {
  int dials = 0;
  StreamClient client([&](std::string_view, uint16_t, base::Time) -> base::Result<std::unique_ptr<Stream>> {
    ++dials;
    return base::Fail("tunnel: connection refused");
  });
  Request req;
  req.url = "http://10.8.0.1:8443/usage";
  req.deadline = systemClock.Now() + 10s;
  auto r = client.Do(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What(), "http: tunnel: connection refused");

  req.url = "https://10.8.0.1/usage";
  r = client.Do(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What(), "http: only plain http goes over a stream");
  EXPECT_EQ(dials, 1);
}

}  // namespace stream_client_test
}  // namespace platform::http
