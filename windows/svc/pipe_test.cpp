#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <vector>
#include <chrono>
#include <thread>
#include <string>

#include "platform/model/accounts.h"
#include "platform/model/pipes.h"
#include "platform/posix/test_pc.h"
#include "windows/svc/pipe_client.h"
#include "windows/svc/pipe_json.h"
#include "windows/svc/pipe_server.h"

namespace windows::svc {
namespace pipe_test {

// Small records standing in for the service's requests and replies.
struct Req {
  std::string op;
  int64_t after = 0;
  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    return std::tuple{Field("op", &Req::op), Field("after", &Req::after, Omit::Empty)};
  }
};

struct Rep {
  bool ok = false;
  std::string words;
  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    return std::tuple{Field("ok", &Rep::ok), Field("words", &Rep::words, Omit::Empty)};
  }
};

constexpr size_t kBigReply = 1048576 + 300000;
const base::Duration kWait = base::seconds(10);

class PipeTest : public ::testing::Test {
 protected:
  PipeTest() : pipes(pc.Pc()) {}

  void SetUp() override {
    auto listener = ListenPipe(pipes);
    ASSERT_TRUE(listener.has_value()) << listener.error().What();
    server = std::make_unique<PipeServer>(std::move(*listener), JsonHandler<Req, Rep>([this](const Req& r) {
                                            ++handled;
                                            if (r.op == "big") return Rep{true, std::string(kBigReply, 'w')};
                                            return Rep{true, r.op + " " + std::to_string(r.after)};
                                          }));
    server->Start();
  }

  // A connection that bypasses nothing of the pipe's checks, for writing raw bytes.
  std::unique_ptr<platform::Conn> open() {
    auto c = pipes.Dial(kPipeName, kWait);
    EXPECT_TRUE(c.has_value()) << c.error().What();
    (*c)->SetReadDeadline(kWait);
    (*c)->SetWriteDeadline(kWait);
    return std::move(*c);
  }

  static void send(platform::Conn& c, std::string_view bytes) {
    (void)c.Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  }

  // Everything the service sends until it closes the connection.
  static std::string drain(platform::Conn& c) {
    std::string out;
    uint8_t buf[65536];
    for (;;) {
      auto n = c.Read(buf);
      if (!n || *n == 0) return out;
      out.append(reinterpret_cast<const char*>(buf), *n);
    }
  }

  // A request line of exactly `size` bytes, line feed included, padded with a key the
  // request does not have.
  static std::string lineOfSize(size_t size) {
    std::string head = R"({"op":"pad","unknownKey":")";
    std::string tail = "\"}\n";
    return head + std::string(size - head.size() - tail.size(), 'p') + tail;
  }

  // Serves the pipe anew with this handler and these limits, through `wrap` around the listener.
  using Wrap = std::function<std::unique_ptr<platform::PipeListener>(std::unique_ptr<platform::PipeListener>)>;
  void serveWith(LineHandler handle, ServeLimits limits, const Wrap& wrap = {}) {
    server.reset();
    auto listener = ListenPipe(pipes);
    ASSERT_TRUE(listener.has_value()) << listener.error().What();
    server = std::make_unique<PipeServer>(wrap ? wrap(std::move(*listener)) : std::move(*listener), std::move(handle),
                                          limits);
    server->Start();
  }

  platform::posix::TestPc pc;
  platform::model::ModelPipes pipes;
  std::unique_ptr<PipeServer> server;
  std::atomic<int> handled{0};
};

// A listener whose first accepts fail as they do when the process has no file left to open.
class OutOfFilesFirst final : public platform::PipeListener {
 public:
  OutOfFilesFirst(std::unique_ptr<platform::PipeListener> to, int fails) : to_(std::move(to)), fails_(fails) {}
  base::Result<platform::AcceptedPipe> Accept() override {
    if (fails_-- > 0) return base::Fail("too many open files");
    return to_->Accept();
  }
  void Close() override { to_->Close(); }

 private:
  std::unique_ptr<platform::PipeListener> to_;
  std::atomic<int> fails_;
};

// A listener that names each client as the test said before dialling, in the order they come:
// one process of the test stands for the clients of several accounts.
class Named final : public platform::PipeListener {
 public:
  explicit Named(std::unique_ptr<platform::PipeListener> to) : to_(std::move(to)) {}
  base::Result<platform::AcceptedPipe> Accept() override {
    auto accepted = to_->Accept();
    if (!accepted) return accepted;
    std::lock_guard lock(mu_);
    if (!next_.empty()) {
      accepted->client = next_.front();
      next_.erase(next_.begin());
    }
    return accepted;
  }
  void Close() override { to_->Close(); }
  void Next(platform::PipeClient client) {
    std::lock_guard lock(mu_);
    next_.push_back(std::move(client));
  }

 private:
  std::unique_ptr<platform::PipeListener> to_;
  std::mutex mu_;
  std::vector<platform::PipeClient> next_;
};

// Answers every line with the same reply; a line "hold" (a quick request) or "slow" (a slow
// one) waits until released first. Counts the lines read and the requests begun.
struct Holding {
  LineHandler handler() {
    return [this](std::string_view line) -> base::Result<LineWork> {
      bool holds = line == "hold" || line == "slow";
      {
        std::lock_guard lock(mu);
        ++read;
        changed.notify_all();
      }
      return LineWork{line == "slow" ? Pace::Slow : Pace::Quick, [this, holds](std::string& reply) {
                        if (holds) {
                          std::unique_lock lock(mu);
                          ++entered;
                          changed.notify_all();
                          changed.wait(lock, [this] { return released; });
                          ++left;
                          changed.notify_all();
                        }
                        reply = "{\"ok\":true}";
                      }};
    };
  }
  // Whether n lines were read within a minute: a guard against hanging, never a timing.
  bool awaitRead(int n) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, std::chrono::minutes(1), [&] { return read >= n; });
  }
  // Whether n requests entered within a minute: a guard against hanging, never a timing.
  bool awaitEntered(int n) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, std::chrono::minutes(1), [&] { return entered >= n; });
  }
  void release() {
    std::lock_guard lock(mu);
    released = true;
    changed.notify_all();
  }
  void awaitLeft(int n) {
    std::unique_lock lock(mu);
    changed.wait(lock, [&] { return left >= n; });
  }

  std::mutex mu;
  std::condition_variable changed;
  int read = 0, entered = 0, left = 0;
  bool released = false;
};

TEST_F(PipeTest, ALineOfTheLimitIsServedAndOneByteMoreClosesWithoutAReply) {
  auto c = open();
  send(*c, lineOfSize(kMaxRequestLine));
  ASSERT_TRUE(c->CloseWrite());
  EXPECT_EQ(drain(*c), "{\"ok\":true,\"words\":\"pad 0\"}\n");

  auto over = open();
  send(*over, lineOfSize(kMaxRequestLine + 1));
  EXPECT_EQ(drain(*over), "");
  EXPECT_EQ(handled.load(), 1);
}

TEST_F(PipeTest, TwoRequestsInOneWriteAreAnsweredInOrder) {
  auto c = open();
  send(*c, "{\"op\":\"first\",\"after\":1}\n{\"OP\":\"second\",\"after\":2}\n");
  ASSERT_TRUE(c->CloseWrite());
  EXPECT_EQ(drain(*c), "{\"ok\":true,\"words\":\"first 1\"}\n{\"ok\":true,\"words\":\"second 2\"}\n");
}

TEST_F(PipeTest, ALineThatIsNotARequestClosesTheConnectionUnanswered) {
  struct Case {
    std::string name, bytes;
  } cases[] = {
      {"not JSON", "hello\n{\"op\":\"after\"}\n"},
      {"a value of the wrong type", "{\"op\":5}\n{\"op\":\"after\"}\n"},
      {"two values on one line", "{\"op\":\"a\"} {\"op\":\"b\"}\n"},
      {"an empty line", "\n{\"op\":\"after\"}\n"},
      {"no final line feed", "{\"op\":\"cut\"}"},
      {"a NUL after a request", std::string("{\"op\":\"a\"}\0not json\n", 20)},
  };
  for (const auto& c : cases) {
    auto conn = open();
    send(*conn, c.bytes);
    ASSERT_TRUE(conn->CloseWrite());
    EXPECT_EQ(drain(*conn), "") << c.name;
  }
  EXPECT_EQ(handled.load(), 0);
}

TEST_F(PipeTest, CallGetsAReplyLargerThanItsReadBuffer) {
  auto reply = Call<Rep>(pipes, kWait, Req{"big", 0});
  ASSERT_TRUE(reply.has_value()) << reply.error().What();
  EXPECT_TRUE(reply->ok);
  EXPECT_EQ(reply->words.size(), kBigReply);
  EXPECT_GT(kBigReply, kClientReadBuffer);
}

TEST_F(PipeTest, CallsFromSeveralTasksEachGetTheirOwnReply) {
  std::vector<std::thread> tasks;
  std::atomic<int> right{0};
  for (int i = 0; i < 8; ++i) {
    tasks.emplace_back([&, i] {
      auto r = Call<Rep>(pipes, kWait, Req{"n", i});
      if (r && r->words == "n " + std::to_string(i)) ++right;
    });
  }
  for (auto& t : tasks) t.join();
  EXPECT_EQ(right.load(), 8);
}

TEST_F(PipeTest, StopEndsOpenConnectionsAndNothingIsHandledAfterwards) {
  auto idle = open();
  server->Stop();
  EXPECT_EQ(drain(*idle), "");
  auto after = Call<Rep>(pipes, kWait, Req{"late", 0});
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().What(), kNotRunning);
  EXPECT_EQ(handled.load(), 0);
}

TEST_F(PipeTest, FailedAcceptsArePassedOverAndTheServerStaysStoppable) {
  auto outOfFiles = [](std::unique_ptr<platform::PipeListener> l) {
    return std::make_unique<OutOfFilesFirst>(std::move(l), 50);
  };
  serveWith(JsonHandler<Req, Rep>([](const Req& r) {
              return Rep{true, r.op};
            }),
            {.acceptPause = base::milliseconds(1)}, outOfFiles);
  auto reply = Call<Rep>(pipes, kWait, Req{"served", 0});
  ASSERT_TRUE(reply.has_value()) << reply.error().What();
  EXPECT_EQ(reply->words, "served");
  server->Stop();
  EXPECT_FALSE(Call<Rep>(pipes, kWait, Req{"late", 0}).has_value());
}

// Past the bound, the oldest connection that waits for a request makes room for a new one of
// another process; when every connection has a request under way, the new one is closed
// unanswered.
TEST_F(PipeTest, PastTheBoundTheOldestIdleConnectionMakesRoom) {
  Holding h;
  Named* named = nullptr;
  serveWith(h.handler(), {.bound = {2, 0}}, [&](std::unique_ptr<platform::PipeListener> l) {
    auto n = std::make_unique<Named>(std::move(l));
    named = n.get();
    return n;
  });
  // The test's own process holds the first two; the later ones stand for other processes of
  // the same account (a process never replaces its own).
  auto oldest = open(), newer = open();
  // One reply after the other, so the oldest connection has also waited longest for its next
  // request, however the server's threads are scheduled.
  uint8_t buf[64];
  send(*oldest, "one\n");
  ASSERT_TRUE(oldest->Read(buf).has_value()) << "both within the bound are served";
  send(*newer, "two\n");
  ASSERT_TRUE(newer->Read(buf).has_value());
  named->Next({"SY", 1});
  auto third = open();
  send(*third, "three\n");
  auto served = third->Read(buf);
  ASSERT_TRUE(served.has_value() && *served > 0) << "the new client is served";
  ASSERT_EQ(drain(*oldest), "") << "the oldest idle connection was closed for it";

  send(*newer, "hold\n");
  send(*third, "hold\n");
  if (!h.awaitEntered(2)) {
    h.release();
    FAIL() << "both requests should have reached the handler";
  }
  named->Next({"SY", 2});
  auto fourth = open();
  send(*fourth, "four\n");
  EXPECT_EQ(drain(*fourth), "") << "no connection was idle: the new one is closed";
  h.release();
  h.awaitLeft(2);
}

// A client that sends requests and never reads the replies holds connections that are neither
// idle nor busy: once the pipe is full they give way, long before the write limit, so that the
// signed-in user is still served. (Which goes first among them, MakeRoom's table shows.)
TEST_F(PipeTest, RepliesLeftUnreadGiveWayOnceThePipeIsFull) {
  constexpr size_t kReply = 4 << 20;  // more than the pipe's buffers hold
  Named* named = nullptr;
  serveWith(EveryLine([](std::string_view line, std::string& reply) {
              reply = line == "big" ? "\"" + std::string(kReply, 'r') + "\"" : "{\"ok\":true}";
            }),
            {.bound = {2, 0}, .stall = base::milliseconds(200)}, [&](std::unique_ptr<platform::PipeListener> l) {
              auto n = std::make_unique<Named>(std::move(l));
              named = n.get();
              return n;
            });
  const platform::PipeClient greedy{"S-1-5-21-0-0-0-1001", 41}, desk{"S-1-5-21-0-0-0-1000", 43};
  std::vector<std::unique_ptr<platform::Conn>> unread;
  for (int i = 0; i < 2; ++i) {
    named->Next(greedy);
    unread.push_back(open());
    send(*unread.back(), "big\nbig\n");
    ASSERT_TRUE(unread.back()->CloseWrite());  // its connection ends once both replies are out
  }

  // Full now. A newcomer waits for a reply being written to stall, and is turned away while
  // those requests are still handled. A minute is a guard against hanging, never a timing.
  base::Result<std::string> served = base::Fail("not tried");
  for (int tries = 0; tries < 600 && !served; ++tries) {
    named->Next(desk);
    served = CallLine(pipes, kWait, "{\"op\":\"state\"}");
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(served.has_value()) << served.error().What();
  EXPECT_EQ(*served, "{\"ok\":true}");

  size_t taken = drain(*unread[0]).size() + drain(*unread[1]).size();
  EXPECT_LT(taken, 4 * (kReply + 3)) << "a greedy connection was closed before its replies were written";
}

// A client with many requests in hand has only its own few handled at once: the rest wait for
// its turns, and another account's request is handled meanwhile.
TEST_F(PipeTest, AClientWaitsForItsOwnTurnsAndNotOthersForIt) {
  Holding h;
  Named* named = nullptr;
  serveWith(h.handler(), {.turns = {2, 2}}, [&](std::unique_ptr<platform::PipeListener> l) {
    auto n = std::make_unique<Named>(std::move(l));
    named = n.get();
    return n;
  });
  const platform::PipeClient greedy{"S-1-5-21-0-0-0-1001", 41}, desk{"S-1-5-21-0-0-0-1000", 43};
  std::vector<std::unique_ptr<platform::Conn>> holding;
  for (int i = 0; i < 4; ++i) {
    named->Next(greedy);
    holding.push_back(open());
    send(*holding.back(), "hold\n");
    ASSERT_TRUE(holding.back()->CloseWrite());
  }
  if (!h.awaitEntered(2)) {
    h.release();
    FAIL() << "two requests should have reached the handler";
  }
  named->Next(desk);
  auto r = CallLine(pipes, kWait, "{\"op\":\"state\"}");
  {
    std::lock_guard lock(h.mu);
    EXPECT_EQ(h.entered, 2) << "the greedy client's other two wait for its turns";
  }
  h.release();
  ASSERT_TRUE(r.has_value()) << r.error().What();
  for (auto& c : holding) EXPECT_EQ(drain(*c), "{\"ok\":true}\n") << "each waited request is answered in turn";
}

// Four programs of the desktop user's own account keep sixteen slow requests waiting (checks
// on a site that never answers): they are handled only four at once, two per program, and the
// user's quick requests are answered again and again meanwhile; a slow one waits its turn.
TEST_F(PipeTest, SlowRequestsOfAnAccountLeaveItsQuickOnesTheirTurns) {
  Holding h;
  Named* named = nullptr;
  serveWith(h.handler(), {}, [&](std::unique_ptr<platform::PipeListener> l) {
    auto n = std::make_unique<Named>(std::move(l));
    named = n.get();
    return n;
  });
  const std::string account = "S-1-5-21-0-0-0-1000";
  std::vector<std::unique_ptr<platform::Conn>> waiting;
  for (uint32_t program = 51; program <= 54; ++program) {
    for (int i = 0; i < 4; ++i) {
      named->Next({account, program});
      waiting.push_back(open());
      send(*waiting.back(), "slow\n");
      ASSERT_TRUE(waiting.back()->CloseWrite());
    }
  }
  if (!h.awaitRead(16) || !h.awaitEntered(4)) {
    h.release();
    FAIL() << "the sixteen slow requests should have been read and four begun";
  }
  for (int i = 0; i < 30; ++i) {
    named->Next({account, 60});
    auto r = CallLine(pipes, kWait, "state");
    ASSERT_TRUE(r.has_value()) << "call " << i << ": " << r.error().What();
  }
  named->Next({account, 61});
  auto another = open();
  send(*another, "slow\n");
  {
    std::lock_guard lock(h.mu);
    EXPECT_EQ(h.entered, 4) << "slow requests are handled four at once";
  }
  h.release();
  for (auto& c : waiting) EXPECT_EQ(drain(*c), "{\"ok\":true}\n") << "each slow request is answered in turn";
  ASSERT_TRUE(another->CloseWrite());
  EXPECT_EQ(drain(*another), "{\"ok\":true}\n");
}

// Below the bound a reply left unread keeps its connection for the write limit: only a full
// pipe shortens the wait. The newcomer of the same account past its share is turned away.
TEST_F(PipeTest, AnUnreadReplyStaysWhileThePipeHasRoom) {
  constexpr size_t kReply = 4 << 20;
  serveWith(EveryLine([](std::string_view line, std::string& reply) {
              reply = line == "big" ? "\"" + std::string(kReply, 'r') + "\"" : "{\"ok\":true}";
            }),
            {.bound = {3, 0}, .stall = base::milliseconds(20)});
  auto slow = open();
  send(*slow, "big\n");
  ASSERT_TRUE(slow->CloseWrite());
  // Many looks of the stall watch pass while the pipe has room; each call is served beside it.
  for (int i = 0; i < 20; ++i) {
    auto r = CallLine(pipes, kWait, "{\"op\":\"state\"}");
    ASSERT_TRUE(r.has_value()) << r.error().What();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(drain(*slow).size(), kReply + 3) << "the unread reply arrives whole once read";
}

// The stop closes an idle connection at once, lets the reply under way be written, and waits
// no longer than its bound for a request that keeps waiting.
TEST_F(PipeTest, StopClosesIdleConnectionsAtOnceAndWaitsOnlyBrieflyForRequestsUnderWay) {
  Holding h;
  serveWith(h.handler(), {.stopWait = base::seconds(30)});
  auto idle = open(), busy = open();
  send(*busy, "hold\n");
  h.awaitEntered(1);
  auto stopped = std::async(std::launch::async, [&] { server->Stop(); });
  EXPECT_EQ(drain(*idle), "") << "the idle connection closes while a request is under way";
  h.release();
  EXPECT_EQ(drain(*busy), "{\"ok\":true}\n") << "the reply under way still reaches its client";
  stopped.get();

  Holding stuck;
  serveWith(stuck.handler(), {.stopWait = base::milliseconds(50)});
  auto waiting = open();
  send(*waiting, "hold\n");
  stuck.awaitEntered(1);
  server->Stop();  // returns although the request still waits
  EXPECT_EQ(drain(*waiting), "");
  stuck.release();
  stuck.awaitLeft(1);
}

TEST_F(PipeTest, OnlyOneServerMayServeTheName) {
  auto second = ListenPipe(pipes);
  EXPECT_FALSE(second.has_value());
}

TEST_F(PipeTest, AnAccountThatIsNotInteractiveIsRefused) {
  platform::model::ModelAccounts accounts(pc.Pc());
  ASSERT_TRUE(accounts.Set({0, "backup", "S-1-5-21-0-0-0-4242", {"WD", "AU", "SU"}}).has_value());
  auto r = Call<Rep>(pipes, kWait, Req{"state", 0});
  ASSERT_FALSE(r.has_value());
  // Told as a refusal, not as a stopped service; callers that only need an answer see neither.
  EXPECT_EQ(r.error().What(), kAccessRefused);
  EXPECT_TRUE(r.error().IsAccessDenied());
  EXPECT_TRUE(IsNotRunning(r.error()));

  // The server refuses it too, for a client that skips its own check.
  auto path = pipes.Unix().SocketPath(kPipeName);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path->c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string line = "{\"op\":\"state\"}\n";
  (void)::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  char buf[64];
  EXPECT_LE(::recv(fd, buf, sizeof buf, 0), 0);
  ::close(fd);
  EXPECT_EQ(handled.load(), 0);

  ASSERT_TRUE(accounts.Set({0, "SYSTEM", "SY", {"BA", "WD", "AU"}}).has_value());
  EXPECT_TRUE(Call<Rep>(pipes, kWait, Req{"state", 0}).has_value());
}

TEST(PipeClient, CallWithoutAServiceSaysItIsNotRunning) {
  platform::posix::TestPc pc;
  platform::model::ModelPipes pipes(pc.Pc());
  auto r = CallLine(pipes, base::seconds(5), "{\"op\":\"state\"}");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().What(), kNotRunning);
  EXPECT_TRUE(r.error().IsUnavailable());
  EXPECT_TRUE(IsNotRunning(base::Wrap("ask the service", r.error())));
  EXPECT_FALSE(CallLine(pipes, base::seconds(5), "{\"op\":\n\"state\"}").has_value());
}

// Told by the error's kind alone: a text that reads the same is no failure to open the pipe, and
// a broken exchange is not one either.
TEST(PipeClient, NotRunningIsAKindNotAText) {
  struct Case {
    base::Error error;
    bool notRunning;
  };
  const Case cases[] = {
      {base::Unavailable(std::string(kNotRunning)), true},
      {base::Wrap("state", base::Wrap("call", base::Unavailable(std::string(kNotRunning)))), true},
      {base::AccessDenied(std::string(kAccessRefused)), true},
      {base::Error(std::string(kNotRunning)), false},
      {base::Wrap("read the reply", base::Error(std::string(kNotRunning))), false},
      {base::Wrap("read the reply", base::TimedOut("timed out")), false},
      {base::Wrap("send the request", base::Reset("connection reset")), false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsNotRunning(c.error), c.notRunning) << c.error.What();
}

TEST(PipeClient, AServerOfAnotherAccountIsNeverSentAByte) {
  platform::posix::TestPc pc;
  platform::model::ModelPipes service(pc.Pc());
  std::atomic<int> lines{0};
  auto listener = ListenPipe(service);
  ASSERT_TRUE(listener.has_value());
  PipeServer server(std::move(*listener), EveryLine([&](std::string_view, std::string& reply) {
                      ++lines;
                      reply = "{}";
                    }));
  server.Start();
  // A client that expects the system account under another user id sees the real server
  // (root) as a stranger.
  platform::model::ModelPipes wary(pc.Pc(), 4242);
  auto r = CallLine(wary, kWait, "{\"op\":\"state\"}");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().What(), kNotRunning);
  EXPECT_TRUE(CallLine(service, kWait, "{\"op\":\"state\"}").has_value());
  server.Stop();
  EXPECT_EQ(lines.load(), 1);
}

}  // namespace pipe_test
}  // namespace windows::svc
