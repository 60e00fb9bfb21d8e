// `corvane-svc call` against a stand-in service that answers with bytes of its choosing.

#include <gtest/gtest.h>

#include <sstream>

#include "windows/cmd/corvane-svc/entry.h"
#include "windows/svc/pipe_server.h"
#include "windows/svc/test_pipes.h"

namespace windows::svcmain {
namespace call_test {

// A service on the test's pipe that answers every line with `answer` and keeps the last line.
struct Answering {
  explicit Answering(std::string answer) {
    server = std::make_unique<svc::PipeServer>(
        std::move(svc::ListenPipe(pipes).value()),
        svc::EveryLine([this, answer = std::move(answer)](std::string_view line, std::string& reply) {
          std::lock_guard lk(mu);
          asked = std::string(line);
          reply = answer;
        }));
    server->Start();
  }
  ~Answering() { server->Stop(); }
  svc::testing::TestPipes pipes;
  std::unique_ptr<svc::PipeServer> server;
  std::mutex mu;
  std::string asked;
};

struct Ran {
  int code;
  std::string out, err;
};

Ran call(platform::Pipes& pipes, std::string request) {
  std::vector<std::string> argv{"corvane-svc", "call", std::move(request)};
  std::istringstream in;
  std::ostringstream out, err;
  int code = Call(argv, in, out, err, pipes);
  return {code, out.str(), err.str()};
}

// The reply's own bytes come out, keys the records do not know and their order included.
TEST(CallVerb, PrintsTheReplyAsTheServiceWroteIt) {
  const std::string reply = R"({"ok":false,"zeta":1,"words":"Not now.","state":{"B":[],"a":null}})";
  Answering service(reply);
  Ran r = call(service.pipes, R"({"OP":"state","unknown":true})");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, reply + "\n");
  EXPECT_EQ(r.err, "");
  std::lock_guard lk(service.mu);
  EXPECT_EQ(service.asked, R"({"op":"state"})");
}

TEST(CallVerb, ABrokenReplyIsNoAnswer) {
  for (std::string broken : {R"({"ok":true,"words":"cut sh)", R"({"words":"x"})", R"(busy)"}) {
    Answering service(broken);
    Ran r = call(service.pipes, R"({"op":"state"})");
    EXPECT_EQ(r.code, 1) << broken;
    EXPECT_EQ(r.out, "") << broken;
    EXPECT_TRUE(r.err.starts_with("the service did not answer: ")) << r.err;
  }
}

TEST(CallVerb, ATextThatIsNoRequestIsNotSent) {
  Answering service(R"({"ok":true})");
  Ran r = call(service.pipes, R"(["state"])");
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(r.err.starts_with("not a request: ")) << r.err;
  std::lock_guard lk(service.mu);
  EXPECT_EQ(service.asked, "");
}

}  // namespace call_test
}  // namespace windows::svcmain
