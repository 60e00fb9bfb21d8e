#include "platform/http/curl_client.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/http/loopback_server.h"
#include "platform/http/tls_loopback_server.h"

namespace platform::http {
namespace curl_client_test {

using namespace std::chrono_literals;
using testing::Answer;
using testing::LoopbackServer;

const base::SystemClock systemClock;

Request get(const std::string& url) {
  Request r;
  r.url = url;
  r.bodyCap = 4096;
  r.deadline = systemClock.Now() + 10s;
  return r;
}

TEST(CurlClient, TakesPlainHttpOnlyFor127001) {
  LoopbackServer server(Answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
  CurlClient client(systemClock);
  for (std::string url : {"http://localhost:" + std::to_string(server.Port()) + "/",
                          "http://127.0.0.2:" + std::to_string(server.Port()) + "/", std::string("http://10.1.2.3/")}) {
    auto r = client.Do(get(url));
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().What(), "https: plain http only to 127.0.0.1") << url;
  }
  EXPECT_EQ(server.Connections(), 0);
}

// An https address speaks TLS and checks the peer: a plain server on loopback sees a
// TLS handshake, and the call fails rather than falling back to plain text.
TEST(CurlClient, HttpsSpeaksTls) {
  LoopbackServer server(Answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
  CurlClient client(systemClock);
  auto r = client.Do(get("https://127.0.0.1:" + std::to_string(server.Port()) + "/update-windows.json"));
  EXPECT_FALSE(r);
  ASSERT_EQ(server.Requests().size(), 1u);
  ASSERT_FALSE(server.Requests()[0].empty());
  EXPECT_EQ(server.Requests()[0][0], '\x16');  // a TLS handshake record
}

// A server is taken only under an authority the client trusts; the status line's reason
// phrase comes with the answer.
TEST(CurlClient, TrustsOnlyTheAuthoritiesItKnows) {
  testing::TlsLoopbackServer server(
      [](const std::string&, const std::function<bool(std::string_view)>& send, std::stop_token) {
        send("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 4\r\n\r\nbusy");
      });
  testing::TlsLoopbackServer other(
      [](const std::string&, const std::function<bool(std::string_view)>&, std::stop_token) {});
  struct Case {
    std::string name;
    std::string trusted;
    bool ok;
  } cases[] = {
      {"the system's authorities only", "", false},
      {"another authority", other.Authority(), false},
      {"the server's authority", server.Authority(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = CurlClient(systemClock, c.trusted).Do(get(server.Base() + "/range/ABCDE"));
    ASSERT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().What());
    if (!r) continue;
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(r->reason, "Service Unavailable");
    EXPECT_EQ(r->body, "busy");
  }
  EXPECT_EQ(server.Requests().size(), 1u);
}

// Proxy settings in the environment are ignored: the call goes straight to the server.
TEST(CurlClient, IgnoresProxiesFromTheEnvironment) {
  LoopbackServer proxy(Answer("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nproxy"));
  LoopbackServer server(Answer("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\ndirect"));
  const char* names[] = {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"};
  for (const char* name : names) ::setenv(name, proxy.Url().c_str(), 1);
  ::setenv("NO_PROXY", "", 1);
  auto r = CurlClient(systemClock).Do(get(server.Url("/update-windows.json")));
  for (const char* name : names) ::unsetenv(name);
  ::unsetenv("NO_PROXY");
  ASSERT_TRUE(r) << r.error().What();
  EXPECT_EQ(r->body, "direct");
  EXPECT_EQ(proxy.Connections(), 0);
}

}  // namespace curl_client_test
}  // namespace platform::http
