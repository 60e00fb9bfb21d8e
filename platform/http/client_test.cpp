// Behaviour both clients share, each against servers on 127.0.0.1 staged by the test: our own
// client over a byte stream and the system's HTTPS client (libcurl on Linux, WinHTTP on Windows).

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/stop.h"
#include "platform/http/loopback_server.h"
#include "platform/http/stream_client.h"
#include "platform/http/test_https_client.h"
#include "platform/tcp_stream.h"

namespace platform::http {
namespace client_test {

using namespace std::chrono_literals;
using testing::Answer;
using testing::Connection;
using testing::LoopbackServer;
using testing::SystemHttpsClient;

const base::SystemClock systemClock;

enum class Kind { Stream, System };

std::unique_ptr<Client> makeClient(Kind kind) {
  if (kind == Kind::Stream) return std::make_unique<StreamClient>(TcpDialer(systemClock));
  return std::make_unique<SystemHttpsClient>(systemClock);
}

Request get(const std::string& url, uint64_t cap = 1 << 20) {
  Request r;
  r.url = url;
  r.bodyCap = cap;
  r.deadline = systemClock.Now() + 10s;
  return r;
}

class ClientTest : public ::testing::TestWithParam<Kind> {
 protected:
  std::unique_ptr<Client> client_ = makeClient(GetParam());
};

TEST_P(ClientTest, ReadsEachBodyFramingUpToTheCap) {
  const std::string sized = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
  const std::string chunked =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;note=x\r\n world\r\n0\r\nX-Trailer: "
      "t\r\n\r\n";
  const std::string toClose = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil the end";
  const std::string old = "HTTP/1.0 200 OK\r\n\r\nold style";
  struct Case {
    std::string name, answer;
    uint64_t cap;
    std::string body;
    bool capReached;
  };
  for (const Case& c : {
           Case{"sized", sized, 100, "hello", false},
           Case{"sized at the cap", sized, 5, "hello", false},
           Case{"sized over the cap", sized, 3, "hel", true},
           Case{"sized, cap 0", sized, 0, "", true},
           Case{"chunked", chunked, 100, "hello world", false},
           Case{"chunked at the cap", chunked, 11, "hello world", false},
           Case{"chunked cut at a chunk's end", chunked, 5, "hello", true},
           Case{"chunked cut inside a chunk", chunked, 7, "hello w", true},
           Case{"to close", toClose, 100, "until the end", false},
           Case{"to close at the cap", toClose, 13, "until the end", false},
           Case{"to close over the cap", toClose, 5, "until", true},
           Case{"HTTP/1.0", old, 100, "old style", false},
       }) {
    LoopbackServer server(Answer(c.answer));
    auto r = client_->Do(get(server.Url("/x"), c.cap));
    ASSERT_TRUE(r) << c.name << ": " << r.error().What();
    EXPECT_EQ(r->status, 200) << c.name;
    EXPECT_EQ(r->body, c.body) << c.name;
    EXPECT_EQ(r->bodyBytes, c.body.size()) << c.name;
    EXPECT_EQ(r->capReached, c.capReached) << c.name;
  }
}

TEST_P(ClientTest, ReturnsARedirectWithoutFollowingIt) {
  LoopbackServer server([](Connection& c, const std::string& request) {
    if (request.starts_with("GET /old "))
      c.Send("HTTP/1.1 302 Found\r\nLocation: /new\r\nContent-Length: 5\r\n\r\nmoved");
    else
      c.Send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nnew");
  });
  auto r = client_->Do(get(server.Url("/old")));
  ASSERT_TRUE(r) << r.error().What();
  EXPECT_EQ(r->status, 302);
  ASSERT_NE(r->Find("location"), nullptr);
  EXPECT_EQ(*r->Find("location"), "/new");
  EXPECT_EQ(r->body, "moved");
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_P(ClientTest, KeepsStatusHeadersAndBodyOfARefusal) {
  LoopbackServer server(
      Answer("HTTP/1.1 404 Not Found\r\nContent-Type: Text/HTML; charset=utf-8\r\nContent-Length: 8\r\n\r\nnot here"));
  auto r = client_->Do(get(server.Url("/missing")));
  ASSERT_TRUE(r) << r.error().What();
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->ContentType(), "text/html; charset=utf-8");
  EXPECT_EQ(r->body, "not here");
}

TEST_P(ClientTest, SendsAPostWithItsTypeAndLength) {
  LoopbackServer server(Answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
  Request req = get(server.Url("/report?for=windows"));
  req.method = "POST";
  req.body = R"({"a":1})";
  req.contentType = "application/json";
  req.headers.push_back({"X-Kind", "test"});
  auto r = client_->Do(req);
  ASSERT_TRUE(r) << r.error().What();
  ASSERT_EQ(server.Requests().size(), 1u);
  const std::string sent = server.Requests()[0];
  EXPECT_TRUE(sent.starts_with("POST /report?for=windows HTTP/1.1\r\n")) << sent;
  for (std::string line :
       {"Host: 127.0.0.1:" + std::to_string(server.Port()), std::string("Connection: close"),
        std::string("Content-Type: application/json"), std::string("Content-Length: 7"), std::string("X-Kind: test")})
    EXPECT_NE(sent.find("\r\n" + line + "\r\n"), std::string::npos) << line << " in " << sent;
  EXPECT_TRUE(sent.ends_with("\r\n\r\n{\"a\":1}")) << sent;
}

TEST_P(ClientTest, GetCarriesNoContentType) {
  LoopbackServer server(Answer("HTTP/1.1 204 No Content\r\n\r\n"));
  auto r = client_->Do(get(server.Url("/health")));
  ASSERT_TRUE(r) << r.error().What();
  EXPECT_EQ(r->status, 204);
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_TRUE(server.Requests()[0].starts_with("GET /health HTTP/1.1\r\n"));
  EXPECT_EQ(server.Requests()[0].find("Content-Type"), std::string::npos) << server.Requests()[0];
}

// A server that honours Range answers 206; one that ignores it answers 200 with the
// whole file, and the caller must be able to tell the two apart.
TEST_P(ClientTest, ShowsWhetherTheServerHonouredTheRange) {
  const std::string file = "0123456789";
  LoopbackServer honours([&](Connection& c, const std::string& request) {
    if (request.find("\r\nRange: bytes=4-\r\n") == std::string::npos) return;
    c.Send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4-9/10\r\nContent-Length: 6\r\n\r\n" + file.substr(4));
  });
  LoopbackServer ignores(Answer("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n" + file));
  struct Case {
    LoopbackServer& server;
    int status;
    std::string body;
  };
  for (const Case& c : {Case{honours, 206, "456789"}, Case{ignores, 200, file}}) {
    Request req = get(c.server.Url("/corvane-setup.exe"));
    req.rangeStart = 4;
    auto r = client_->Do(req);
    ASSERT_TRUE(r) << r.error().What();
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.body);
  }
}

// The deadline covers the whole exchange, not each read: a server that sends a byte
// every 20 ms would never trip a per-read limit.
TEST_P(ClientTest, CutsATricklingServerOffAtTheDeadline) {
  LoopbackServer server([](Connection& c, const std::string&) {
    if (!c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")) return;
    for (int i = 0; i < 500 && c.Send("x"); ++i) std::this_thread::sleep_for(20ms);
  });
  Request req = get(server.Url("/slow"));
  req.deadline = systemClock.Now() + 300ms;
  auto r = client_->Do(req);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().What().ends_with("timed out")) << r.error().What();
  EXPECT_TRUE(r.error().IsTimeout()) << r.error().What();
}

TEST_P(ClientTest, FailsWhenTheBodyEndsEarly) {
  for (std::string answer : {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort",
                             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel"}) {
    LoopbackServer server(Answer(answer));
    auto r = client_->Do(get(server.Url()));
    EXPECT_FALSE(r) << answer;
  }
}

TEST_P(ClientTest, RefusesUnsafeRequestsWithoutTraffic) {
  LoopbackServer server(Answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
  struct Case {
    std::string name;
    std::function<void(Request&)> change;
    std::string error;
  };
  for (const Case& c : {
           Case{"small letters", [](Request& r) { r.method = "get"; }, "method is not GET or POST"},
           Case{"other method", [](Request& r) { r.method = "PUT"; }, "method is not GET or POST"},
           Case{"GET body", [](Request& r) { r.body = "x"; }, "a GET carries no body"},
           Case{"no deadline", [](Request& r) { r.deadline = {}; }, "no deadline"},
           Case{"header value",
                [](Request& r) {
                  r.headers.push_back({"X-A", "1\r\nX-B: 2"});
                },
                "bad header"},
           Case{"header name",
                [](Request& r) {
                  r.headers.push_back({"X A", "1"});
                },
                "bad header"},
           Case{"framing header",
                [](Request& r) {
                  r.headers.push_back({"content-length", "1"});
                },
                "header content-length is the client's own"},
           Case{"type", [](Request& r) { r.contentType = "text/plain\r\nX-B: 2"; }, "bad content type"},
           Case{"url", [](Request& r) { r.url += " HTTP/1.1\r\nX: y"; }, "url: space or control character"},
       }) {
    Request req = get(server.Url("/x"));
    c.change(req);
    auto r = client_->Do(req);
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().What().find(c.error), std::string::npos) << c.name << ": " << r.error().What();
  }
  EXPECT_EQ(server.Connections(), 0);
}

TEST_P(ClientTest, FailsWhenTheDeadlineHasPassed) {
  LoopbackServer server(Answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
  Request req = get(server.Url());
  req.deadline = systemClock.Now() - 1s;
  auto r = client_->Do(req);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().What().ends_with("timed out")) << r.error().What();
  EXPECT_TRUE(r.error().IsTimeout()) << r.error().What();
}

// Collects what a client hands it, the way a file writer would.
class RecordingSink final : public Sink {
 public:
  explicit RecordingSink(bool wantBody = true, std::string failWith = {})
      : wantBody_(wantBody), failWith_(std::move(failWith)) {}
  bool Begin(const Response& head) override {
    status = head.status;
    ++begins;
    return wantBody_;
  }
  base::Result<void> Write(std::string_view bytes) override {
    if (!failWith_.empty()) return base::Fail(failWith_);
    got.append(bytes);
    return {};
  }
  int status = 0;
  int begins = 0;
  std::string got;

 private:
  bool wantBody_;
  std::string failWith_;
};

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 977) % 26);
  return s;
}

// A stop ends an exchange that waits on a stalled server at once, not at its deadline, and no
// byte reaches the sink after it; a call made after the stop dials nobody.
TEST_P(ClientTest, AStopEndsAStalledExchangeAndTheSinkGetsNothingMore) {
  LoopbackServer server([](Connection& c, const std::string&) {
    if (!c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst")) return;
    while (!c.Stopping()) std::this_thread::sleep_for(5ms);
  });
  base::StopSource stop;
  Request req = get(server.Url("/stalled"));
  req.deadline = systemClock.Now() + 600s;
  req.stop = stop.Token();
  RecordingSink sink;
  std::thread stopper([&] {
    while (server.Requests().empty()) std::this_thread::sleep_for(5ms);
    stop.RequestStop();
  });
  auto r = client_->Do(req, &sink);
  stopper.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().IsClosed()) << r.error().What();
  EXPECT_TRUE(sink.got.empty() || sink.got == "first") << sink.got;

  auto late = client_->Do(req);
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().IsClosed()) << late.error().What();
  EXPECT_EQ(server.Connections(), 1);
}

TEST_P(ClientTest, StreamsALargeBodyIntoASink) {
  const std::string file = pattern(3 << 20);
  std::string chunkedAnswer = "HTTP/1.1 206 Partial Content\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (size_t at = 0; at < file.size(); at += 100000) {
    std::string piece = file.substr(at, 100000);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    chunkedAnswer += size + piece + "\r\n";
  }
  chunkedAnswer += "0\r\n\r\n";
  for (const std::string& answer :
       {"HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(file.size()) + "\r\n\r\n" + file,
        chunkedAnswer}) {
    LoopbackServer server(Answer(answer));
    RecordingSink sink;
    auto r = client_->Do(get(server.Url("/corvane-setup.exe"), file.size()), &sink);
    ASSERT_TRUE(r) << r.error().What();
    EXPECT_EQ(sink.status, 206);
    EXPECT_EQ(sink.begins, 1);
    EXPECT_TRUE(sink.got == file);
    EXPECT_TRUE(r->body.empty());
    EXPECT_EQ(r->bodyBytes, file.size());
    EXPECT_FALSE(r->capReached);
  }
}

TEST_P(ClientTest, CutsALongBodyInMemoryAtTheCap) {
  const std::string body = pattern(2 << 20);
  LoopbackServer server(
      Answer("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
  auto r = client_->Do(get(server.Url(), 1 << 20));
  ASSERT_TRUE(r) << r.error().What();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body.size(), 1u << 20);
  EXPECT_TRUE(r->body == body.substr(0, 1 << 20));
  EXPECT_TRUE(r->capReached);
}

TEST_P(ClientTest, SinkMayRefuseTheBody) {
  LoopbackServer server(Answer("HTTP/1.1 500 Oops\r\nContent-Length: 4\r\n\r\noops"));
  RecordingSink sink(false);
  auto r = client_->Do(get(server.Url()), &sink);
  ASSERT_TRUE(r) << r.error().What();
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(sink.status, 500);
  EXPECT_EQ(r->bodyBytes, 0u);
  EXPECT_TRUE(sink.got.empty());
}

TEST_P(ClientTest, SinkErrorEndsTheExchange) {
  LoopbackServer server(Answer("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndata"));
  RecordingSink sink(true, "disk full");
  auto r = client_->Do(get(server.Url()), &sink);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().What().ends_with(": disk full")) << r.error().What();
}

TEST_P(ClientTest, SinkSeesTheHeadOfAnAnswerWithoutBody) {
  LoopbackServer server(Answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
  RecordingSink sink;
  auto r = client_->Do(get(server.Url()), &sink);
  ASSERT_TRUE(r) << r.error().What();
  EXPECT_EQ(sink.begins, 1);
  EXPECT_EQ(sink.status, 200);
}

INSTANTIATE_TEST_SUITE_P(Clients, ClientTest, ::testing::Values(Kind::Stream, Kind::System),
                         [](const auto& info) -> std::string {
                           return info.param == Kind::Stream ? "Stream" : testing::kSystemHttpsClientName;
                         });

}  // namespace client_test
}  // namespace platform::http
