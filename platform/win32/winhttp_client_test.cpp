// The WinHTTP client against the servers of https_test_server.py, which the test run starts on
// the Linux side (CORVANE_HTTPS_TEST_PORT, CORVANE_HTTPS_TEST_DIR); without them the cases skip.

#include "platform/win32/winhttp_client.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "base/stop.h"

namespace platform::win32 {
namespace winhttp_client_test {

using namespace std::chrono_literals;
using http::Request;
using http::Response;

const base::SystemClock systemClock;

// The plain server's port; the https servers' follow it (see https_test_server.py).
enum Server { Plain = 0, Trusted = 1, Stranger = 2, Elsewhere = 3 };

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The body /large sends.
std::string large() {
  std::string s(1 << 20, '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 977) % 26);
  return s;
}

class RecordingSink final : public http::Sink {
 public:
  explicit RecordingSink(bool wantBody = true, std::string failWith = {})
      : wantBody_(wantBody), failWith_(std::move(failWith)) {}
  bool Begin(const Response& head) override {
    std::lock_guard lock(mu_);
    status = head.status;
    ++begins;
    return wantBody_;
  }
  base::Result<void> Write(std::string_view bytes) override {
    if (!failWith_.empty()) return base::Fail(failWith_);
    std::lock_guard lock(mu_);
    got.append(bytes);
    wrote.notify_all();
    return {};
  }
  // Waits until some body bytes arrived.
  void WaitForBytes() {
    std::unique_lock lock(mu_);
    wrote.wait(lock, [&] { return !got.empty(); });
  }
  int status = 0;
  int begins = 0;
  std::string got;

 private:
  bool wantBody_;
  std::string failWith_;
  std::mutex mu_;
  std::condition_variable wrote;
};

class WinHttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* port = std::getenv("CORVANE_HTTPS_TEST_PORT");
    const char* dir = std::getenv("CORVANE_HTTPS_TEST_DIR");
    if (port == nullptr || dir == nullptr) GTEST_SKIP() << "no test servers (CORVANE_HTTPS_TEST_PORT)";
    port_ = std::atoi(port);
    // The folder is the Linux side's; wine shows the Linux root as drive Z:.
    std::string folder = std::string("Z:") + dir;
    authority_ = readFile(folder + "/authority.pem");
    other_ = readFile(folder + "/other.pem");
    ASSERT_NE(authority_.find("BEGIN CERTIFICATE"), std::string::npos) << folder;
    ASSERT_NE(other_.find("BEGIN CERTIFICATE"), std::string::npos) << folder;
  }

  std::string url(Server s, const std::string& path, const std::string& host = "localhost") const {
    return std::string(s == Plain ? "http" : "https") + "://" + host + ":" + std::to_string(port_ + s) + path;
  }

  static Request get(const std::string& url, uint64_t cap = 1 << 20) {
    Request r;
    r.url = url;
    r.bodyCap = cap;
    r.deadline = systemClock.Now() + 20s;
    return r;
  }

  // How many requests the servers that must be refused have taken so far.
  int refusedServersSeen() const {
    auto r = WinHttpClient(systemClock).Do(get(url(Plain, "/seen", "127.0.0.1")));
    EXPECT_TRUE(r) << r.error().What();
    return r ? std::atoi(r->body.c_str()) : -1;
  }

  int port_ = 0;
  std::string authority_, other_;
};

TEST_F(WinHttpClientTest, TakesPlainHttpOnlyFor127001) {
  WinHttpClient client(systemClock);
  for (std::string u : {url(Plain, "/hello"), url(Plain, "/hello", "127.0.0.2"), std::string("http://10.1.2.3/")}) {
    auto r = client.Do(get(u));
    ASSERT_FALSE(r) << u;
    EXPECT_EQ(r.error().What(), "https: plain http only to 127.0.0.1") << u;
  }
  auto r = client.Do(get(url(Plain, "/hello", "127.0.0.1")));
  ASSERT_TRUE(r) << r.error().What();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "hello");
}

// An https address speaks TLS: a plain server there fails the call, never a fallback to plain text.
TEST_F(WinHttpClientTest, HttpsNeverFallsBackToPlainText) {
  auto r =
      WinHttpClient(systemClock, authority_).Do(get("https://127.0.0.1:" + std::to_string(port_ + Plain) + "/hello"));
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().IsTimeout()) << r.error().What();
}

TEST_F(WinHttpClientTest, ReadsStatusHeadersAndBodyThroughTheSink) {
  WinHttpClient client(systemClock, authority_);
  RecordingSink sink;
  auto r = client.Do(get(url(Trusted, "/hello")), &sink);
  ASSERT_TRUE(r) << r.error().What();
  EXPECT_EQ(sink.begins, 1);
  EXPECT_EQ(sink.status, 200);
  EXPECT_EQ(sink.got, "hello");
  EXPECT_EQ(r->body, "");
  EXPECT_EQ(r->bodyBytes, 5u);
  EXPECT_FALSE(r->capReached);
  EXPECT_EQ(r->reason, "OK");
  EXPECT_EQ(r->ContentType(), "text/plain; charset=utf-8");
  ASSERT_NE(r->Find("x-served-by"), nullptr);
  EXPECT_EQ(*r->Find("x-served-by"), "test");

  auto busy = client.Do(get(url(Trusted, "/busy")));
  ASSERT_TRUE(busy) << busy.error().What();
  EXPECT_EQ(busy->status, 503);
  EXPECT_EQ(busy->reason, "Service Unavailable");
  EXPECT_EQ(busy->body, "busy");
  ASSERT_NE(busy->Find("Retry-After"), nullptr);
  EXPECT_EQ(*busy->Find("Retry-After"), "30");
}

TEST_F(WinHttpClientTest, ReturnsARedirectWithoutFollowingIt) {
  auto r = WinHttpClient(systemClock, authority_).Do(get(url(Trusted, "/old")));
  ASSERT_TRUE(r) << r.error().What();
  EXPECT_EQ(r->status, 302);
  ASSERT_NE(r->Find("location"), nullptr);
  EXPECT_EQ(*r->Find("location"), "/new");
  EXPECT_EQ(r->body, "moved");
}

TEST_F(WinHttpClientTest, CutsTheBodyAtTheCap) {
  const std::string file = large();
  struct Case {
    std::string path;
    uint64_t cap;
    std::string body;
    bool capReached;
  };
  for (const Case& c : {
           Case{"/large", 1000, file.substr(0, 1000), true},
           Case{"/large", file.size() - 1, file.substr(0, file.size() - 1), true},
           Case{"/large", file.size(), file, false},
           Case{"/large-chunked", 150000, file.substr(0, 150000), true},
           Case{"/large-chunked", file.size(), file, false},
           Case{"/hello", 5, "hello", false},
           Case{"/hello", 0, "", true},
       }) {
    SCOPED_TRACE(c.path + " cap " + std::to_string(c.cap));
    RecordingSink sink;
    auto r = WinHttpClient(systemClock, authority_).Do(get(url(Trusted, c.path), c.cap), &sink);
    ASSERT_TRUE(r) << r.error().What();
    EXPECT_EQ(r->bodyBytes, c.body.size());
    EXPECT_TRUE(sink.got == c.body) << sink.got.size() << " bytes";
    EXPECT_EQ(r->capReached, c.capReached);
  }
}

// The deadline covers the whole exchange: a server that stalls after the head, and one that
// sends a byte every 20 ms (which no per-read time-out would trip), are both cut off at it.
TEST_F(WinHttpClientTest, TimesOutAtTheDeadline) {
  for (std::string path : {"/stall", "/trickle"}) {
    Request req = get(url(Trusted, path));
    req.deadline = systemClock.Now() + 1s;
    auto r = WinHttpClient(systemClock, authority_).Do(req);
    ASSERT_FALSE(r) << path;
    EXPECT_TRUE(r.error().IsTimeout()) << path << ": " << r.error().What();
    EXPECT_TRUE(r.error().What().ends_with("timed out")) << r.error().What();
  }
  Request passed = get(url(Trusted, "/hello"));
  passed.deadline = systemClock.Now() - 1s;
  auto r = WinHttpClient(systemClock, authority_).Do(passed);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().IsTimeout()) << r.error().What();
}

// A server that honours Range answers 206 with the rest of the file; one that ignores it
// answers 200 with all of it.
TEST_F(WinHttpClientTest, ShowsWhetherTheServerHonouredTheRange) {
  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  for (const Case& c : {Case{"/file", 206, "456789"}, Case{"/hello", 200, "hello"}}) {
    Request req = get(url(Trusted, c.path));
    req.rangeStart = 4;
    auto r = WinHttpClient(systemClock, authority_).Do(req);
    ASSERT_TRUE(r) << r.error().What();
    EXPECT_EQ(r->status, c.status) << c.path;
    EXPECT_EQ(r->body, c.body) << c.path;
  }
}

TEST_F(WinHttpClientTest, TrustsOnlyTheAuthoritiesItKnows) {
  struct Case {
    std::string name;
    Server server;
    std::string trusted;
    bool ok;
  } cases[] = {
      {"the system's authorities only", Trusted, "", false},
      {"another authority", Trusted, other_, false},
      {"both authorities", Trusted, other_ + authority_, true},
      {"the server's authority", Trusted, authority_, true},
      {"a server under another authority", Stranger, authority_, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = WinHttpClient(systemClock, c.trusted).Do(get(url(c.server, "/hello")));
    ASSERT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().What());
    if (r) {
      EXPECT_EQ(r->body, "hello");
    }
  }
}

// The certificate comes from the trusted authority but names elsewhere.test.
TEST_F(WinHttpClientTest, RefusesACertificateForAnotherHost) {
  EXPECT_FALSE(WinHttpClient(systemClock, authority_).Do(get(url(Elsewhere, "/hello"))));
  EXPECT_FALSE(WinHttpClient(systemClock, authority_ + other_).Do(get(url(Elsewhere, "/hello", "127.0.0.1"))));
}

// The server certificate names 127.0.0.1 as an address, not as a host name.
TEST_F(WinHttpClientTest, TakesACertificateNamingTheAddress) {
  auto r = WinHttpClient(systemClock, authority_).Do(get(url(Trusted, "/hello", "127.0.0.1")));
  ASSERT_TRUE(r) << r.error().What();
  EXPECT_EQ(r->body, "hello");
}

// A certificate the extra authorities do not vouch for ends the call before the request is
// sent: the refused servers never see one.
TEST_F(WinHttpClientTest, SendsNothingToARefusedServer) {
  int before = refusedServersSeen();
  for (Server s : {Stranger, Elsewhere}) {
    Request req = get(url(s, "/echo"));
    req.method = "POST";
    req.body = "secret";
    EXPECT_FALSE(WinHttpClient(systemClock, authority_).Do(req));
  }
  EXPECT_EQ(refusedServersSeen(), before);
}

TEST_F(WinHttpClientTest, SendsAPostWithItsTypeAndLength) {
  Request req = get(url(Trusted, "/echo"));
  req.method = "POST";
  req.body = R"({"a":1})";
  req.contentType = "application/json";
  req.headers.push_back({"X-Kind", "test"});
  auto r = WinHttpClient(systemClock, authority_).Do(req);
  ASSERT_TRUE(r) << r.error().What();
  const std::string& sent = r->body;
  EXPECT_TRUE(sent.starts_with("POST /echo HTTP/1.1\r\n")) << sent;
  for (std::string line :
       {"Host: localhost:" + std::to_string(port_ + Trusted), std::string("Connection: close"),
        std::string("Content-Type: application/json"), std::string("Content-Length: 7"), std::string("X-Kind: test")})
    EXPECT_NE(sent.find("\r\n" + line + "\r\n"), std::string::npos) << line << " in " << sent;
  EXPECT_TRUE(sent.ends_with("\r\n\r\n{\"a\":1}")) << sent;

  auto plain = WinHttpClient(systemClock, authority_).Do(get(url(Trusted, "/echo")));
  ASSERT_TRUE(plain) << plain.error().What();
  EXPECT_TRUE(plain->body.starts_with("GET /echo HTTP/1.1\r\n")) << plain->body;
  EXPECT_EQ(plain->body.find("Content-Type"), std::string::npos) << plain->body;
}

TEST_F(WinHttpClientTest, FailsWhenTheBodyEndsEarly) {
  auto r = WinHttpClient(systemClock, authority_).Do(get(url(Trusted, "/short")));
  EXPECT_FALSE(r);
}

TEST_F(WinHttpClientTest, ASinkMayDeclineOrFailTheBody) {
  RecordingSink declines(false);
  auto r = WinHttpClient(systemClock, authority_).Do(get(url(Trusted, "/large")), &declines);
  ASSERT_TRUE(r) << r.error().What();
  EXPECT_EQ(declines.status, 200);
  EXPECT_EQ(r->bodyBytes, 0u);
  EXPECT_EQ(declines.got, "");

  RecordingSink fails(true, "disk full");
  auto f = WinHttpClient(systemClock, authority_).Do(get(url(Trusted, "/large")), &fails);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().What(), "https: disk full");
}

// A stop ends an exchange that waits on a stalled server at once, not at its deadline, and no
// byte reaches the sink after it; a call made after the stop reaches nobody.
TEST_F(WinHttpClientTest, AStopEndsAStalledExchange) {
  base::StopSource stop;
  Request req = get(url(Trusted, "/stall"));
  req.deadline = systemClock.Now() + 600s;
  req.stop = stop.Token();
  RecordingSink sink;
  std::thread stopper([&] {
    sink.WaitForBytes();
    stop.RequestStop();
  });
  auto r = WinHttpClient(systemClock, authority_).Do(req, &sink);
  stopper.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().IsClosed()) << r.error().What();
  EXPECT_EQ(sink.got, "first");

  auto late = WinHttpClient(systemClock, authority_).Do(req);
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().IsClosed()) << late.error().What();
}

// A stop asked for while the body streams: the sink gets no byte after it.
TEST_F(WinHttpClientTest, AStopEndsAStreamingExchange) {
  class StoppingSink final : public http::Sink {
   public:
    explicit StoppingSink(base::StopSource& stop) : stop_(stop) {}
    base::Result<void> Write(std::string_view bytes) override {
      ++writes;
      got += bytes.size();
      stop_.RequestStop();
      return {};
    }
    int writes = 0;
    size_t got = 0;

   private:
    base::StopSource& stop_;
  };
  base::StopSource stop;
  Request req = get(url(Trusted, "/large"));
  req.stop = stop.Token();
  StoppingSink sink(stop);
  auto r = WinHttpClient(systemClock, authority_).Do(req, &sink);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().IsClosed()) << r.error().What();
  EXPECT_EQ(sink.writes, 1);
  EXPECT_LT(sink.got, large().size());
}

TEST_F(WinHttpClientTest, RefusesUnsafeRequestsWithoutTraffic) {
  struct Case {
    std::string name;
    std::function<void(Request&)> change;
    std::string error;
  };
  for (const Case& c : {
           Case{"framing header",
                [](Request& r) {
                  r.headers.push_back({"Range", "bytes=0-"});
                },
                "header Range is the client's own"},
           Case{"header value",
                [](Request& r) {
                  r.headers.push_back({"X-A", "1\r\nX-B: 2"});
                },
                "bad header"},
           Case{"url", [](Request& r) { r.url += " HTTP/1.1\r\nX: y"; }, "url: space or control character"},
           Case{"bad authority", [](Request&) {}, "no certificate"},
       }) {
    Request req = get(url(Trusted, "/echo"));
    c.change(req);
    auto r = WinHttpClient(systemClock, c.name == "bad authority" ? "not a certificate" : authority_).Do(req);
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().What().find(c.error), std::string::npos) << c.name << ": " << r.error().What();
  }
}

}  // namespace winhttp_client_test
}  // namespace platform::win32
