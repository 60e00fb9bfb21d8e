#include "windows/svc/pipe_core.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "windows/core/core.h"
#include "windows/core/testing/test_host.h"
#include "windows/svc/test_pipes.h"

namespace windows::svc {
namespace pipe_core_test {

TEST(PipeCore, TheServiceAnswersRequestsWithTheCoresReplies) {
  testing::TestPipes pipes;
  core::testing::TestHost fakes;
  auto core = core::Core::New(fakes.Make());
  auto listener = ListenPipe(pipes);
  ASSERT_TRUE(listener.has_value()) << listener.error().What();
  PipeServer server(std::move(*listener), CoreHandler(*core));
  server.Start();

  auto state = CallService(pipes, base::seconds(10), core::Request{.Op = "state"});
  ASSERT_TRUE(state.has_value()) << state.error().What();
  EXPECT_TRUE(state->OK);

  auto unknown = CallLine(pipes, base::seconds(10), R"({"op":"noSuchOp","unknownKey":[1,2]})");
  ASSERT_TRUE(unknown.has_value()) << unknown.error().What();
  EXPECT_NE(unknown->find(core::NotUnderstood), std::string::npos);

  auto wrongType = CallLine(pipes, base::seconds(10), R"({"op":"state","after":"soon"})");
  ASSERT_FALSE(wrongType.has_value());
  EXPECT_NE(wrongType.error().What(), kNotRunning);

  server.Stop();
  core->Close();
  auto stopped = CallService(pipes, base::seconds(10), core::Request{.Op = "state"});
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().What(), kNotRunning);
}

// The screen, the notices and the switches are quick, whatever else the account keeps waiting;
// what waits on the network, on Windows or on the system clean is slow.
TEST(PipeCore, ARequestsPaceComesFromItsOperation) {
  struct Case {
    const char* op;
    Pace pace;
  };
  const Case cases[] = {
      {"state", Pace::Quick},         {"notices", Pace::Quick},  {"seen", Pace::Quick},     {"firewall", Pace::Quick},
      {"blockAll", Pace::Quick},      {"pause", Pace::Quick},    {"vpn", Pace::Quick},      {"sea", Pace::Quick},
      {"cleanProgress", Pace::Quick}, {"noSuchOp", Pace::Quick}, {"pwCheck", Pace::Slow},   {"healthCheck", Pace::Slow},
      {"secureCheck", Pace::Slow},    {"usbScan", Pace::Slow},   {"cleanScan", Pace::Slow}, {"cleanRun", Pace::Slow},
      {"sync", Pace::Slow},           {"speed", Pace::Slow},     {"update", Pace::Slow},    {"enrol", Pace::Slow},
  };
  for (const Case& c : cases) EXPECT_EQ(PaceOf(core::Request{.Op = c.op}), c.pace) << c.op;
}

// A request still waiting when the pipe's stop gives up on it keeps its core alive: the core is
// closed and let go meanwhile, and the request, when its wait ends, answers Stopping from the
// closed core and touches nothing freed.
TEST(PipeCore, ARequestThatOutlivesTheStopFindsTheCoreClosedAndStillThere) {
  testing::TestPipes pipes;
  core::testing::TestHost fakes;
  core::testing::Gate gate;
  core::Host host = fakes.Make();
  host.PwnedRange = [&](std::string_view) -> base::Result<std::string> {
    gate.Wait();
    return std::string();
  };
  std::shared_ptr<core::Core> core = core::Core::New(std::move(host));
  std::weak_ptr<core::Core> kept = core;
  auto listener = ListenPipe(pipes);
  ASSERT_TRUE(listener.has_value()) << listener.error().What();
  auto server = std::make_unique<PipeServer>(std::move(*listener), CoreHandler(core), ServeLimits{.stopWait = {}});
  server->Start();
  base::Result<core::Reply> reply = base::Fail("no reply");
  std::thread asking(
      [&] { reply = CallService(pipes, base::seconds(10), core::Request{.Op = "pwCheck", .Text = "pw"}); });
  gate.AwaitWaiter();
  server->Stop();
  server.reset();
  asking.join();
  EXPECT_FALSE(reply.has_value()) << "its connection was closed at the stop";
  core->Close();
  core.reset();
  EXPECT_FALSE(kept.expired()) << "the waiting request holds the core";
  gate.Open();
  for (int i = 0; i < 1000 && !kept.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(kept.expired()) << "the request ended and let the core go";
}

}  // namespace pipe_core_test
}  // namespace windows::svc
